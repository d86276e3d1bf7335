#pragma once

#include "OV.JsonConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace OV {

class TRESTJsonHelper {
public:
  // Writes AObject's fields as tidy JSON (indent 2, CR LF, ASCII only), replacing the file
  // atomically; the file is readable by its owner only, since settings may hold passwords.
  static void SaveToFile(const TJsonConfig& AObject, const std::string& AFileName);

  // Reads AFileName into a new T. False (AObject untouched) when the file is missing, or its
  // text is empty, blank or null. Raises EConvertError for text that is not a JSON object.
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
  // exception, for text that is not a JSON object.
  static bool ReadObjectFile(const std::string& AFileName, TJSON& AValue);
};

} // namespace OV
