#include "OV.OSMetadata.h"

#include <map>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0.0.0"
#endif
#ifndef TAVRO_PRERELEASE
#define TAVRO_PRERELEASE ""
#endif
#ifndef TAVRO_BUNDLE_IDENTIFIER
#define TAVRO_BUNDLE_IDENTIFIER "com.tavro.Tavro"
#endif

namespace OV::Platform {

namespace {
// What the bundle's Info.plist holds on a Mac, compiled in from the build's project settings.
const std::map<std::string, std::string>& BundleValues() {
  static const std::map<std::string, std::string> Values = [] {
    std::map<std::string, std::string> V{
        {"CFBundleVersion", TAVRO_VERSION},
        {"CFBundleShortVersionString", TAVRO_VERSION},
        {"CFBundleIdentifier", TAVRO_BUNDLE_IDENTIFIER},
        {"CFBundleName", "Tavro"},
    };
    if (std::string(TAVRO_PRERELEASE).size() > 0)
      V["Prerelease"] = TAVRO_PRERELEASE;
    return V;
  }();
  return Values;
}
} // namespace

bool BundleValue(const std::string& AKey, std::string& AValue) {
  const auto It = BundleValues().find(AKey);
  if (It == BundleValues().end())
    return false;
  AValue = It->second;
  return true;
}

} // namespace OV::Platform
