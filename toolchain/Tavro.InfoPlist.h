#pragma once

#include <string>

namespace Tavro {

// The few Info.plist keys that the desktop tools show and check.
struct TInfoPlist {
  std::string CFBundleIdentifier;
  std::string CFBundleVersion;
  std::string CFBundleShortVersionString;
  std::string DTPlatformVersion;
  std::string iCloudContainerEnvironment;
  // The file that was parsed.
  std::string PlistFileName;
  std::string MinimumOSVersion;

  // Fills the fields of the keys AFileName holds and leaves the others as they are, so start
  // from an empty record. A missing file changes nothing; an unreadable one only sets
  // PlistFileName.
  void Parse(const std::string& AFileName);
};

} // namespace Tavro
