#include "OV.JsonConfig.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.REST.Json.Helpers.h"
#include "OV.SysUtils.h"

#include <cctype>
#include <filesystem>

namespace OV {

std::string TJsonConfigField::Key() const {
  std::string Key = FieldName;
  if (!Key.empty() && Key[0] == 'F')
    Key.erase(0, 1);
  if (!Key.empty())
    Key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Key[0])));
  return Key;
}

std::string TJsonConfig::GetConfigFileName() const {
  return TPathHelper::GetAppSupportFile(TPathHelper::GetAppName() + ".json");
}

void TJsonConfig::Save() {
  DoSave();
  const std::string FileName = GetConfigFileName();
  const auto Folder = std::filesystem::path(FileName).parent_path();
  if (!Folder.empty())
    TDirectoryHelper::ForceDirectories(Folder.string());
  TRESTJsonHelper::SaveToFile(*this, FileName);
  if (OnChanged)
    OnChanged(this);
  DoSaved();
}

TJSON TJsonConfig::ToJSONObject() const {
  TJSON Object = TJSON::object();
  for (const auto& Field : GetFields())
    Object[Field.Key()] = Field.Get(*this);
  return Object;
}

void TJsonConfig::FromJSONObject(const TJSON& AObject, std::vector<std::string>* AWrongTypes) {
  if (!AObject.is_object())
    return;
  for (auto It = AObject.begin(); It != AObject.end(); ++It) {
    for (const auto& Field : GetFields()) {
      if (!SameText(Field.Key(), It.key()))
        continue;
      if (!Field.Set(*this, It.value()) && AWrongTypes)
        AWrongTypes->push_back(It.key());
      break;
    }
  }
}

} // namespace OV
