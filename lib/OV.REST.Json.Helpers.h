#pragma once

#include "OV.IOUtils.Helpers.h"
#include "OV.JsonConfig.h"
#include "OV.SysUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace OV {

// A file that is there but cannot be read (see TFileHelper::ReadSmallFile): not a file of the
// wrong text, which EConvertError reports, and not one to be moved aside or written over.
class EUnreadableFile : public EInOutError {
public:
  EUnreadableFile(const std::string& AFileName, TBoundedRead ARead)
      : EInOutError(AFileName + " cannot be read: " + ARead.Reason), Read(std::move(ARead)) {}
  std::string ClassName() const override { return "EUnreadableFile"; }

  TBoundedRead Read;
};

class TRESTJsonHelper {
public:
  // Writes AObject's fields as tidy JSON (indent 2, CR LF, ASCII only), replacing the file
  // atomically; the file is readable by its owner only, since settings may hold passwords.
  static void SaveToFile(const TJsonConfig& AObject, const std::string& AFileName);

  // Reads AFileName into a new T. False (AObject untouched) when the file is missing, or its
  // text is empty, blank or null. Raises EConvertError for text that is not a JSON object, and
  // EUnreadableFile for a file that cannot be read (TFileHelper::ReadSmallFile).
  // AWrongTypes receives the keys whose value had the wrong type, among them numbers that do not
  // fit their field (1e999 included).
  template <class T>
  static bool FileToObject(std::shared_ptr<T>& AObject, const std::string& AFileName,
                           std::vector<std::string>* AWrongTypes = nullptr) {
    TJSON Value;
    if (!ReadObjectFile(AFileName, Value))
      return false;
    auto Created = std::make_shared<T>();
    Created->FromJSONObject(Value, AWrongTypes);
    AObject = std::move(Created);
    return true;
  }

  // The JSON object held by AFileName; false when the file is missing, empty, blank or null.
  // A number too large for a double reads as null. Raises EConvertError, never a parser's own
  // exception, for text that is not a JSON object; EUnreadableFile for a file that cannot be read.
  static bool ReadObjectFile(const std::string& AFileName, TJSON& AValue);
};

} // namespace OV
