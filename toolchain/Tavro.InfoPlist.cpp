#include "Tavro.InfoPlist.h"

#include "Tavro.Plist.h"

#include <filesystem>

namespace Tavro {

void TInfoPlist::Parse(const std::string& AFileName) {
  std::error_code Ec;
  if (!std::filesystem::is_regular_file(AFileName, Ec))
    return;
  PlistFileName = AFileName;
  const std::shared_ptr<TPlistDict> Dict = TPlistDict::LoadFromFile(AFileName);
  if (!Dict)
    return;
  const std::pair<const char*, std::string TInfoPlist::*> cKeys[] = {
      {"CFBundleIdentifier", &TInfoPlist::CFBundleIdentifier},
      {"CFBundleVersion", &TInfoPlist::CFBundleVersion},
      {"CFBundleShortVersionString", &TInfoPlist::CFBundleShortVersionString},
      {"DTPlatformVersion", &TInfoPlist::DTPlatformVersion},
      {"MinimumOSVersion", &TInfoPlist::MinimumOSVersion},
      {"iCloudContainerEnvironment", &TInfoPlist::iCloudContainerEnvironment},
  };
  for (const auto& [Key, Field] : cKeys) {
    std::string Value;
    if (Dict->GetKeyValue(Key, Value))
      this->*Field = Value;
  }
}

} // namespace Tavro
