// Fills a home folder with what the API description check asks the real program about: profiles,
// an identity, an Xcode developer folder with an SDK, an app in the PAServer scratch folder and an
// extension in DerivedData.
//
//   make_api_fixtures <home> <identities folder>
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.Xcode.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace Tavro::Test;

namespace {

void MakeProfiles(const std::string& AHome) {
  TProfileFixture Development;
  Development.Name = "API Development";
  WriteProfile(XcodeProfilesFolder(AHome) + "/development.mobileprovision", Development);
  TProfileFixture Store;
  Store.Kind = TFixtureKind::AppStore;
  Store.Name = "API Store";
  Store.Platforms = {"iOS", "visionOS"};
  WriteProfile(DeviceProfilesFolder(AHome) + "/store.mobileprovision", Store);
}

void MakeXcode(const std::string& ADeveloperDir) {
  TSDKFixture Phone;
  Phone.Frameworks = {"Foundation.framework", "UIKit.framework"};
  MakeSDK(ADeveloperDir, Phone);
  TSDKFixture Mac;
  Mac.Platform = "MacOSX";
  Mac.Folder = "MacOSX14.2.sdk";
  Mac.Version = "14.2";
  Mac.Build = "23C53";
  Mac.DisplayName = "macOS 14.2";
  Mac.ProductName = "Mac OS X";
  Mac.Frameworks = {"AppKit.framework"};
  MakeSDK(ADeveloperDir, Mac);
  MakeXcodeVersion(ADeveloperDir, "15.2", "15C500b");
}

void MakeDerivedData(const std::string& AHome) {
  const std::string Project = AHome + "/Library/Developer/Xcode/DerivedData/Widgets-abc";
  WriteStringsPlist(Project + "/info.plist",
                    {{"WorkspacePath", AHome + "/Widgets/Widgets.xcodeproj"}});
  const std::string Extension = Project + "/Build/Products/Debug-iphoneos/Share.appex";
  fs::create_directories(Extension);
  WriteStringsPlist(Extension + "/Info.plist", {{"CFBundleIdentifier", "com.example.share"}});
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <home> <identities folder>\n", argv[0]);
    return 2;
  }
  const std::string Home = argv[1];
  try {
    MakeProfiles(Home);
    fs::create_directories(argv[2]);
    WritePKCS12(std::string(argv[2]) + "/developer-id.p12", TIdentityFixture());
    MakeXcode(Home + "/Xcode.app/Contents/Developer");
    MakeBundle(Home + "/PAServer/scratch-dir/dev-MyMac/Project.app", TBundleFixture());
    MakeDerivedData(Home);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
