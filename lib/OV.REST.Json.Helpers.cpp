#include "OV.REST.Json.Helpers.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"

#include <mutex>

namespace OV {

namespace {

// The parser's error number for a number too large for a double (1e999).
constexpr int cNumberOverflow = 406;
// Each number out of range costs one more reading of the text; past this many the text is taken
// as corrupt rather than read again and again.
constexpr int cMaxNumbersOutOfRange = 64;

// True when AError is a number out of range whose token lies in AText where the parser says.
bool IsNumberOutOfRange(const std::string& AText, const TJSONTextCheck& AError) {
  const size_t Length = AError.ErrorToken.size();
  return AError.ErrorId == cNumberOverflow && Length > 0 && Length <= AError.ErrorEnd &&
         AText.compare(AError.ErrorEnd - Length, Length, AError.ErrorToken) == 0;
}

// AText with every number too large for a double replaced by null. The parser stops at such a
// number; as null it reads on, and since no field takes null the value counts as one of the wrong
// type. AReplaced tells whether there was any. Any other error raises EConvertError.
std::string WithNumbersOutOfRangeAsNull(std::string AText, const std::string& AFileName,
                                        bool& AReplaced) {
  AReplaced = false;
  for (int Replaced = 0;; ++Replaced) {
    const TJSONTextCheck Error = TJSONHelper::CheckText(AText);
    if (Error.ErrorId == 0)
      return AText;
    if (!IsNumberOutOfRange(AText, Error))
      throw EConvertError(Error.ErrorMessage);
    if (Replaced == cMaxNumbersOutOfRange)
      throw EConvertError(AFileName + " holds more than " + std::to_string(cMaxNumbersOutOfRange) +
                          " numbers out of range");
    AText.replace(Error.ErrorEnd - Error.ErrorToken.size(), Error.ErrorToken.size(), "null");
    AReplaced = true;
  }
}

} // namespace

void TRESTJsonHelper::SaveToFile(const TJsonConfig& AObject, const std::string& AFileName) {
  static std::mutex SaveLock;
  const std::string Text = TJSONHelper::Tidy(TJSONHelper::ToJSON(AObject.ToJSONObject()), 2);
  std::lock_guard Guard(SaveLock);
  TFileHelper::WriteAllTextAtomic(AFileName, Text, 0600);
}

bool TRESTJsonHelper::ReadObjectFile(const std::string& AFileName, TJSON& AValue) {
  std::string Text;
  TBoundedRead Read = TFileHelper::ReadSmallFile(AFileName, Text);
  if (Read.IsUnreadable())
    throw EUnreadableFile(AFileName, std::move(Read));
  if (Read.IsMissing() || Trim(Text).empty())
    return false;
  try {
    bool Replaced = false;
    TJSON Value = TJSONHelper::Parse(WithNumbersOutOfRangeAsNull(Text, AFileName, Replaced));
    if (Value.is_discarded())
      throw EConvertError("The text of " + AFileName + " is not JSON that can be read");
    // A null that stands for a number out of range was a number, not the null of an empty file.
    if (Value.is_null() && !Replaced)
      return false;
    if (!Value.is_object())
      throw EConvertError("The JSON value in " + AFileName + " is not an object");
    AValue = std::move(Value);
    return true;
  } catch (const TJSON::exception& E) {
    // Not expected from the calls above; whatever the library raises still means a corrupt file.
    throw EConvertError(E.what());
  }
}

} // namespace OV
