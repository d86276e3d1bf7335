#include "OV.REST.Json.Helpers.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"

#include <mutex>

namespace OV {

void TRESTJsonHelper::SaveToFile(const TJsonConfig& AObject, const std::string& AFileName) {
  static std::mutex SaveLock;
  const std::string Text = TJSONHelper::Tidy(TJSONHelper::ToJSON(AObject.ToJSONObject()), 2);
  std::lock_guard Guard(SaveLock);
  TFileHelper::WriteAllTextAtomic(AFileName, Text, 0600);
}

bool TRESTJsonHelper::ReadObjectFile(const std::string& AFileName, TJSON& AValue) {
  std::string Text;
  if (!TFileHelper::ReadAllText(AFileName, Text) || Trim(Text).empty())
    return false;
  try {
    TJSON Value = TJSON::parse(Text);
    if (Value.is_null())
      return false;
    if (!Value.is_object())
      throw EConvertError("The JSON value in " + AFileName + " is not an object");
    AValue = std::move(Value);
    return true;
  } catch (const TJSON::parse_error& E) {
    throw EConvertError(E.what());
  }
}

} // namespace OV
