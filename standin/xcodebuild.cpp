// Stands in for xcodebuild's reports about the active developer folder (see xcode-select's
// stand-in for how it is found):
//
//   xcodebuild -version -sdk    one block per SDK folder, read from its SDKSettings.plist (and
//                               System/Library/CoreServices/SystemVersion.plist when present),
//                               then the Xcode block
//   xcodebuild -version         the Xcode block: "Xcode <version>" and "Build version <build>",
//                               read from version.plist beside the developer folder
//
// Building and exporting need Apple's compilers and signing: every other use says the tool is
// not available on this platform.
#include "developer_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* cSimulatorPrefix = "Simulator - ";

int NotAvailable() {
  std::fprintf(stderr, "xcodebuild is not available on this platform\n");
  return 1;
}

bool EndsWith(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

// Real folders (not the unversioned aliases, which are links) whose names end in ASuffix, by
// name.
std::vector<fs::path> FoldersEndingIn(const fs::path& AFolder, const std::string& ASuffix) {
  std::vector<fs::path> Folders;
  std::error_code Ec;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec))
    if (!It->is_symlink(Ec) && It->is_directory(Ec) &&
        EndsWith(It->path().filename().string(), ASuffix))
      Folders.push_back(It->path());
  std::sort(Folders.begin(), Folders.end());
  return Folders;
}

std::string ValueOf(const std::map<std::string, std::string>& AValues, const std::string& AKey) {
  const auto It = AValues.find(AKey);
  return It == AValues.end() ? "" : It->second;
}

void PrintLine(const std::string& AKey, const std::string& AValue) {
  if (!AValue.empty())
    std::printf("%s: %s\n", AKey.c_str(), AValue.c_str());
}

// One block as Xcode prints it; false (nothing printed) for a folder without SDKSettings.plist.
bool PrintSDK(const fs::path& APlatform, const fs::path& ASDK) {
  const auto Settings = Standin::ReadStrings((ASDK / "SDKSettings.plist").string());
  if (Settings.empty())
    return false;
  const auto System =
      Standin::ReadStrings((ASDK / "System/Library/CoreServices/SystemVersion.plist").string());
  std::string DisplayName = ValueOf(Settings, "DisplayName");
  const bool IsSimulator = EndsWith(APlatform.stem().string(), "Simulator");
  if (IsSimulator && DisplayName.rfind(cSimulatorPrefix, 0) != 0)
    DisplayName = cSimulatorPrefix + DisplayName;
  std::printf("%s - %s (%s)\n", ASDK.filename().c_str(), DisplayName.c_str(),
              ValueOf(Settings, "CanonicalName").c_str());
  PrintLine("SDKVersion", ValueOf(Settings, "Version"));
  PrintLine("Path", ASDK.string());
  PrintLine("PlatformPath", APlatform.string());
  PrintLine("ProductBuildVersion", ValueOf(System, "ProductBuildVersion"));
  const std::string ProductName = ValueOf(System, "ProductName");
  PrintLine("ProductName", ProductName.empty() ? ValueOf(Settings, "DisplayName") : ProductName);
  PrintLine("ProductVersion", ValueOf(System, "ProductVersion"));
  std::printf("\n");
  return true;
}

void PrintSDKs(const fs::path& ADeveloperFolder) {
  for (const fs::path& Platform : FoldersEndingIn(ADeveloperFolder / "Platforms", ".platform"))
    for (const fs::path& SDK : FoldersEndingIn(Platform / "Developer/SDKs", ".sdk"))
      PrintSDK(Platform, SDK);
}

// Xcode's own version, from the version.plist of the Contents folder that holds the developer
// folder; nothing when there is none.
void PrintXcode(const fs::path& ADeveloperFolder) {
  const auto Version =
      Standin::ReadStrings((ADeveloperFolder.parent_path() / "version.plist").string());
  const std::string ShortVersion = ValueOf(Version, "CFBundleShortVersionString");
  if (ShortVersion.empty())
    return;
  std::printf("Xcode %s\n", ShortVersion.c_str());
  if (const std::string Build = ValueOf(Version, "ProductBuildVersion"); !Build.empty())
    std::printf("Build version %s\n", Build.c_str());
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  std::sort(Args.begin(), Args.end());
  const bool WithSDKs = Args == std::vector<std::string>{"-sdk", "-version"};
  if (!WithSDKs && Args != std::vector<std::string>{"-version"})
    return NotAvailable();
  const std::string Folder = Standin::ActiveDeveloperFolder();
  std::error_code Ec;
  if (Folder.empty() || !fs::is_directory(Folder, Ec)) {
    std::fprintf(stderr,
                 "xcodebuild: error: no Xcode developer folder (set DEVELOPER_DIR or "
                 "install Xcode in %s)\n",
                 Standin::cStandardDeveloperFolder);
    return 1;
  }
  // Real paths, as xcodebuild reports them.
  const fs::path DeveloperFolder = fs::weakly_canonical(Folder, Ec);
  if (WithSDKs)
    PrintSDKs(DeveloperFolder);
  PrintXcode(DeveloperFolder);
  return 0;
}
