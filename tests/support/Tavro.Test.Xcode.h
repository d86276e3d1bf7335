#pragma once

#include "Tavro.Test.Profiles.h"

#include <optional>
#include <string>
#include <vector>

// Xcode installations and iOS app bundles made at test time in temporary folders.
namespace Tavro::Test {

// One SDK folder of a developer folder, with the property lists Xcode keeps in it.
struct TSDKFixture {
  // "iPhoneOS", "iPhoneSimulator", "MacOSX", …
  std::string Platform{"iPhoneOS"};
  // The folder name, "iPhoneOS17.2.sdk".
  std::string Folder{"iPhoneOS17.2.sdk"};
  std::string Version{"17.2"};
  std::string Build{"21C52"};
  // SDKSettings.plist's DisplayName and SystemVersion.plist's ProductName.
  std::string DisplayName{"iOS 17.2"};
  std::string ProductName{"iPhone OS"};
  // Folders made in System/Library/Frameworks.
  std::vector<std::string> Frameworks{};
  bool WithLibrary{true};
  bool WithFrameworksFolder{true};
};

// <developer folder>/Platforms/<platform>.platform/Developer/SDKs/<folder>; gives that path.
std::string MakeSDK(const std::string& ADeveloperDir, const TSDKFixture& AFixture);
// The unversioned alias "<platform>.sdk" as Xcode makes it: a link to ATarget in the same
// folder.
void MakeSDKAlias(const std::string& ADeveloperDir, const std::string& APlatform,
                  const std::string& ATarget);
// Xcode's version.plist beside the developer folder.
void MakeXcodeVersion(const std::string& ADeveloperDir, const std::string& AVersion,
                      const std::string& ABuild);

// An app extension inside a bundle's Plugins folder.
struct TPluginFixture {
  // The folder name, "Share.appex".
  std::string Name{"Share.appex"};
  // The embedded profile; none leaves the extension without one.
  std::optional<TProfileFixture> Profile{};
  // When not empty, written as "embedded.mobileprovision" instead of a signed profile (a file
  // that does not decode).
  std::string RawProfile{};
};

struct TBundleFixture {
  std::string BundleIdentifier{"com.example.app"};
  // The embedded profile; none leaves the bundle without one.
  std::optional<TProfileFixture> Profile{TProfileFixture{}};
  // Written to Info.plist when not empty.
  std::string ICloudContainerEnvironment{};
  // When not empty, written as Info.plist instead of a generated one.
  std::string RawInfoPlist{};
  // No "Plugins" folder when empty.
  std::vector<TPluginFixture> Plugins{};
  // The name of the extensions' folder ("PlugIns" in bundles Xcode builds).
  std::string PluginsFolder{"Plugins"};
};

// Makes the bundle folder APath (an executable, Info.plist, the embedded profile, extensions).
void MakeBundle(const std::string& APath, const TBundleFixture& AFixture);

// Writes a dictionary of string keys and values as an XML property list.
void WriteStringsPlist(const std::string& AFileName,
                       const std::vector<std::pair<std::string, std::string>>& AValues);

} // namespace Tavro::Test
