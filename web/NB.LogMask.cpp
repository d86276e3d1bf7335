/*
 * Prepares request text for the log: Body parses it as JSON, masks and shortens values inside the
 * tree, then cuts the serialized result.
 */
#include "NB.LogMask.h"

#include "OV.Json.h"
#include "OV.LogText.h"
#include "OV.SysUtils.h"

namespace NB {

namespace {

// A member with a secret name is replaced whole, even an object or array, so nothing beneath it is
// visited.
void MaskValues(OV::TJSON& AValue) {
  if (AValue.is_object()) {
    for (auto It = AValue.begin(); It != AValue.end(); ++It)
      if (TLogMask::IsSecretName(It.key()))
        It.value() = TLogMask::cMask;
      else
        MaskValues(It.value());
  } else if (AValue.is_array()) {
    for (auto& Item : AValue)
      MaskValues(Item);
  } else if (AValue.is_string()) {
    const auto& Text = AValue.get_ref<const std::string&>();
    if (Text.size() > TLogMask::cMaxLoggedBytes)
      AValue = TLogMask::Cut(Text);
  }
}

} // namespace

std::string TLogMask::Body(const std::string& ABody) {
  OV::TJSON Value = OV::TJSONHelper::Parse(ABody);
  if (Value.is_discarded())
    return Cut(ABody);
  MaskValues(Value);
  return Cut(OV::TJSONHelper::ToJSON(Value));
}

std::string TLogMask::Cut(const std::string& AText) {
  return OV::TLogText::Cut(AText);
}

bool TLogMask::IsSecretName(const std::string& AName) {
  // The words are lower case, so the name is lowered first: "AccessToken" contains "token".
  const std::string Name = OV::LowerCase(AName);
  for (const char* Word : cSecretWords)
    if (Name.find(Word) != std::string::npos)
      return true;
  return false;
}

} // namespace NB
