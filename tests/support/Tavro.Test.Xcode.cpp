#include "Tavro.Test.Xcode.h"

#include "OV.Libplist.h"

#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {

void WriteText(const std::string& AFileName, const std::string& AText) {
  fs::create_directories(fs::path(AFileName).parent_path());
  std::ofstream Out(AFileName, std::ios::binary | std::ios::trunc);
  Out << AText;
  if (!Out)
    throw std::runtime_error("test fixture: cannot write " + AFileName);
}

void WritePlist(const std::string& AFileName, plist_t ARoot) {
  const std::string Text = OV::Libplist::ToXML(ARoot);
  plist_free(ARoot);
  if (Text.empty())
    throw std::runtime_error("test fixture: property list");
  WriteText(AFileName, Text);
}

std::string SDKsFolder(const std::string& ADeveloperDir, const std::string& APlatform) {
  return ADeveloperDir + "/Platforms/" + APlatform + ".platform/Developer/SDKs";
}

std::string LowerCase(std::string AText) {
  for (char& C : AText)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return AText;
}

} // namespace

void WriteStringsPlist(const std::string& AFileName,
                       const std::vector<std::pair<std::string, std::string>>& AValues) {
  plist_t Root = plist_new_dict();
  for (const auto& [Key, Value] : AValues)
    plist_dict_set_item(Root, Key.c_str(), plist_new_string(Value.c_str()));
  WritePlist(AFileName, Root);
}

std::string MakeSDK(const std::string& ADeveloperDir, const TSDKFixture& AFixture) {
  const std::string Path = SDKsFolder(ADeveloperDir, AFixture.Platform) + "/" + AFixture.Folder;
  fs::create_directories(Path);
  WriteStringsPlist(Path + "/SDKSettings.plist",
                    {{"CanonicalName", LowerCase(AFixture.Platform) + AFixture.Version},
                     {"DisplayName", AFixture.DisplayName},
                     {"Version", AFixture.Version}});
  if (!AFixture.WithLibrary)
    return Path;
  WriteStringsPlist(Path + "/System/Library/CoreServices/SystemVersion.plist",
                    {{"ProductBuildVersion", AFixture.Build},
                     {"ProductName", AFixture.ProductName},
                     {"ProductVersion", AFixture.Version}});
  if (AFixture.WithFrameworksFolder)
    fs::create_directories(Path + "/System/Library/Frameworks");
  for (const std::string& Framework : AFixture.Frameworks)
    fs::create_directories(Path + "/System/Library/Frameworks/" + Framework);
  return Path;
}

void MakeSDKAlias(const std::string& ADeveloperDir, const std::string& APlatform,
                  const std::string& ATarget) {
  const std::string Folder = SDKsFolder(ADeveloperDir, APlatform);
  fs::create_directories(Folder);
  fs::create_directory_symlink(ATarget, Folder + "/" + APlatform + ".sdk");
}

void MakeXcodeVersion(const std::string& ADeveloperDir, const std::string& AVersion,
                      const std::string& ABuild) {
  WriteStringsPlist(fs::path(ADeveloperDir).parent_path().string() + "/version.plist",
                    {{"CFBundleShortVersionString", AVersion}, {"ProductBuildVersion", ABuild}});
}

void MakeBundle(const std::string& APath, const TBundleFixture& AFixture) {
  fs::create_directories(APath);
  const std::string Name = fs::path(APath).stem().string();
  WriteText(APath + "/" + Name, "\x7f"
                                "ELF executable");
  if (!AFixture.RawInfoPlist.empty()) {
    WriteText(APath + "/Info.plist", AFixture.RawInfoPlist);
  } else {
    std::vector<std::pair<std::string, std::string>> Values = {
        {"CFBundleExecutable", Name},
        {"CFBundleIdentifier", AFixture.BundleIdentifier},
        {"CFBundleShortVersionString", "1.0"},
        {"CFBundleVersion", "1"}};
    if (!AFixture.ICloudContainerEnvironment.empty())
      Values.emplace_back("iCloudContainerEnvironment", AFixture.ICloudContainerEnvironment);
    WriteStringsPlist(APath + "/Info.plist", Values);
  }
  if (AFixture.Profile)
    WriteProfile(APath + "/embedded.mobileprovision", *AFixture.Profile);
  for (const TPluginFixture& Plugin : AFixture.Plugins) {
    const std::string Folder = APath + "/" + AFixture.PluginsFolder + "/" + Plugin.Name;
    fs::create_directories(Folder);
    WriteText(Folder + "/" + fs::path(Plugin.Name).stem().string(), "\x7f"
                                                                    "ELF extension");
    if (!Plugin.RawProfile.empty())
      WriteText(Folder + "/embedded.mobileprovision", Plugin.RawProfile);
    else if (Plugin.Profile)
      WriteProfile(Folder + "/embedded.mobileprovision", *Plugin.Profile);
  }
}

} // namespace Tavro::Test
