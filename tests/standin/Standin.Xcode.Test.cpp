// The Xcode stand-ins (xcode-select, xcodebuild, xcrun devicectl) of the tool root that
// scripts/run hands to the program, alone and under the services that run them.
#include "OV.RunProcess.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Xcode.h"
#include "Tavro.Xcode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Sets an environment variable for the life of the object (unset when AValue is null).
class TEnvironment {
public:
  // Keeps AName as a bare pointer, so the name must outlive the object; the string literals and
  // the tool root constant used here do.
  TEnvironment(const char* AName, const char* AValue) : FName(AName) {
    // The old value is copied before anything is set, because setenv and unsetenv may invalidate
    // the pointer that getenv returned.
    if (const char* Previous = std::getenv(AName))
      FPrevious = Previous;
    AValue ? setenv(AName, AValue, 1) : unsetenv(AName);
  }
  // Objects for the same variable nest: the inner one is destroyed first and puts back the outer
  // one's value, then the outer one puts back what the process had at the start.
  ~TEnvironment() { FPrevious ? setenv(FName, FPrevious->c_str(), 1) : unsetenv(FName); }
  // A copy would restore the variable a second time, possibly after another object had set it.
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

private:
  const char* FName;
  // No value means the variable was unset, which differs from an empty string: a variable that was
  // set to "" gets "" back and is not removed.
  std::optional<std::string> FPrevious;
};

class XcodeStandinTest : public testing::Test {
protected:
  // Builds an Xcode 15.2 with three SDKs: iOS, its simulator and macOS. The tests below spell out
  // these names and versions, so a change here has to be carried into their expected texts.
  void MakeXcode() {
    Tavro::Test::MakeSDK(Developer, {.Frameworks = {"UIKit.framework", "Foundation.framework"}});
    // A second name for the same iOS SDK. The expected reports list iPhoneOS17.2.sdk once, so this
    // also checks that an alias is not reported as another SDK.
    Tavro::Test::MakeSDKAlias(Developer, "iPhoneOS", "iPhoneOS17.2.sdk");
    Tavro::Test::MakeSDK(Developer, {.Platform = "iPhoneSimulator",
                                     .Folder = "iPhoneSimulator17.2.sdk",
                                     .DisplayName = "Simulator - iOS 17.2"});
    Tavro::Test::MakeSDK(Developer, {.Platform = "MacOSX",
                                     .Folder = "MacOSX14.2.sdk",
                                     .Version = "14.2",
                                     .DisplayName = "macOS 14.2",
                                     .WithLibrary = false});
    Tavro::Test::MakeXcodeVersion(Developer, "15.2", "15C500b");
  }
  // A program on PATH that runs AScript (sh).
  void Program(const std::string& AName, const std::string& AScript) {
    Tavro::Test::WriteFile(Bin + "/" + AName, "#!/bin/sh\n" + AScript);
    // A file without execute permission would be passed over in the PATH search, as if the tool
    // were not installed.
    fs::permissions(Bin + "/" + AName, fs::perms::owner_all);
  }
  // Returns the exit code. The tests reuse one AOutput for several runs and compare it whole, so
  // they rely on each run replacing the text of the one before.
  static int Run(const std::string& ATool, const std::string& AParams, std::string& AOutput) {
    return OV::TRunProcessSync::Run(ATool, AParams, AOutput);
  }

  TEnvironment Root{OV::cToolRootVariable, TAVRO_STANDIN_ROOT};
  Tavro::Test::TTempHome Home;
  std::string Developer = Home.Path() + "/Xcode.app/Contents/Developer";
  TEnvironment SelectedXcode{"DEVELOPER_DIR", Developer.c_str()};
  std::string Bin = Home.Path() + "/bin";
};

} // namespace

// MakeXcode is not called here: the expected path is simply the value of DEVELOPER_DIR with a line
// break.
TEST_F(XcodeStandinTest, XcodeSelectPrintsTheSelectedDeveloperFolder) {
  std::string Output;
  EXPECT_EQ(Run("/usr/bin/xcode-select", "-print-path", Output), 0);
  EXPECT_EQ(Output, Developer + "\n");
  EXPECT_EQ(Run("/usr/bin/xcode-select", "--switch /Applications/Xcode.app", Output), 1);
  EXPECT_EQ(Output, "xcode-select is not available on this platform\n");

  TEnvironment Unselected("DEVELOPER_DIR", nullptr);
  const int Status = Run("/usr/bin/xcode-select", "-print-path", Output);
  // The fallback depends on the machine that runs the test, so both outcomes are accepted: status
  // 0 and the default path where that folder exists, status 2 and an error where it does not.
  if (fs::is_directory("/Applications/Xcode.app/Contents/Developer")) {
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Output, "/Applications/Xcode.app/Contents/Developer\n");
  } else {
    EXPECT_EQ(Status, 2);
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(Output.rfind("xcode-select: error: unable to get active developer directory", 0), 0u)
        << Output;
  }
}

TEST_F(XcodeStandinTest, XcodebuildReportsTheSDKFoldersOfTheDeveloperFolder) {
  MakeXcode();
  // The report holds resolved paths, and a temporary folder may be reached through a symbolic
  // link. canonical throws for a path that does not exist, so MakeXcode has to run first.
  const std::string Platforms = fs::canonical(Developer).string() + "/Platforms/";
  std::string Output;
  EXPECT_EQ(Run("/usr/bin/xcodebuild", "-version -sdk", Output), 0);
  // The blocks follow the byte order of the platform names, where capitals sort before small
  // letters: MacOSX, iPhoneOS, iPhoneSimulator. The macOS block has no ProductBuildVersion line,
  // and the Xcode version closes the report.
  EXPECT_EQ(Output, "MacOSX14.2.sdk - macOS 14.2 (macosx14.2)\n"
                    "SDKVersion: 14.2\n"
                    "Path: " +
                        Platforms + "MacOSX.platform/Developer/SDKs/MacOSX14.2.sdk\n" +
                        "PlatformPath: " + Platforms + "MacOSX.platform\n" +
                        "ProductName: macOS 14.2\n"
                        "\n"
                        "iPhoneOS17.2.sdk - iOS 17.2 (iphoneos17.2)\n"
                        "SDKVersion: 17.2\n"
                        "Path: " +
                        Platforms + "iPhoneOS.platform/Developer/SDKs/iPhoneOS17.2.sdk\n" +
                        "PlatformPath: " + Platforms + "iPhoneOS.platform\n" +
                        "ProductBuildVersion: 21C52\n"
                        "ProductName: iPhone OS\n"
                        "ProductVersion: 17.2\n"
                        "\n"
                        "iPhoneSimulator17.2.sdk - Simulator - iOS 17.2 (iphonesimulator17.2)\n"
                        "SDKVersion: 17.2\n"
                        "Path: " +
                        Platforms +
                        "iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator17.2.sdk\n" +
                        "PlatformPath: " + Platforms + "iPhoneSimulator.platform\n" +
                        "ProductBuildVersion: 21C52\n"
                        "ProductName: iPhone OS\n"
                        "ProductVersion: 17.2\n"
                        "\n"
                        "Xcode 15.2\n"
                        "Build version 15C500b\n");
  EXPECT_EQ(Run("/usr/bin/xcodebuild", "-version", Output), 0);
  EXPECT_EQ(Output, "Xcode 15.2\nBuild version 15C500b\n");
  EXPECT_EQ(Run("/usr/bin/xcodebuild", "-exportArchive -archivePath /tmp/a.archive", Output), 1);
  EXPECT_EQ(Output, "xcodebuild is not available on this platform\n");

  TEnvironment Missing("DEVELOPER_DIR", "/nowhere/Developer");
  EXPECT_EQ(Run("/usr/bin/xcodebuild", "-version -sdk", Output), 1);
  EXPECT_EQ(Output.rfind("xcodebuild: error: no Xcode developer folder", 0), 0u) << Output;
}

TEST_F(XcodeStandinTest, XcodeServicesWorkOverTheStandins) {
  MakeXcode();
  std::string Error;
  // The simulator SDK is left out of this list, while GetSDKInfo below returns all three.
  EXPECT_EQ(Tavro::TXcode::GetSDKs(Error), (Strings{"MacOSX14.2.sdk", "iPhoneOS17.2.sdk"}));
  EXPECT_EQ(Error, "");
  // The result is sorted by name: MakeXcode names UIKit first, yet Foundation is expected first.
  EXPECT_EQ(Tavro::TXcode::GetFrameworks("iPhoneOS17.2.sdk", Error),
            (Strings{"/Frameworks/Foundation.framework", "/Frameworks/UIKit.framework"}));
  const Tavro::TSDKInfo Info = Tavro::TXcode::GetSDKInfo();
  EXPECT_EQ(Info.Xcode.Version, "15.2");
  EXPECT_EQ(Info.Xcode.Build, "15C500b");
  // ASSERT stops the test here when the count is wrong, since the lines below index up to SDKs[2].
  ASSERT_EQ(Info.SDKs.size(), 3u);
  EXPECT_EQ(Info.SDKs[0].Name, "macOS 14.2");
  // The macOS SDK reports no build, which must arrive as an empty string and not shift or spoil
  // the other fields.
  EXPECT_EQ(Info.SDKs[0].Build, "");
  EXPECT_EQ(Info.SDKs[1].Path, fs::canonical(Developer).string() +
                                   "/Platforms/iPhoneOS.platform/Developer/SDKs/iPhoneOS17.2.sdk");
  EXPECT_FALSE(Info.SDKs[1].IsSimulator);
  EXPECT_TRUE(Info.SDKs[2].IsSimulator);
  EXPECT_EQ(Info.SDKs[2].Version, "17.2");
}

TEST_F(XcodeStandinTest, DevicectlSaysItIsNotAvailableWithoutLibimobiledevicesTools) {
  fs::create_directories(Bin);
  // The empty Bin becomes the whole PATH, so the device tools cannot be found even on a machine
  // that has them installed.
  TEnvironment Path("PATH", Bin.c_str());
  std::string Output;
  EXPECT_EQ(
      Run("/usr/bin/xcrun", "devicectl device install app --device 0123ABC \"/tmp/A.app\"", Output),
      1);
  EXPECT_EQ(Output, "devicectl device install app is not available on this platform "
                    "(ideviceinstaller is not installed)\n");
  EXPECT_EQ(
      Run("/usr/bin/xcrun", "devicectl device process launch --device 0123ABC com.a.b", Output), 1);
  EXPECT_EQ(Output, "devicectl device process launch is not available on this platform "
                    "(idevicedebug is not installed)\n");
  // A devicectl command with no counterpart is refused by its own name, and an xcrun tool other
  // than devicectl by the name of xcrun; neither message mentions a tool to install.
  EXPECT_EQ(Run("/usr/bin/xcrun", "devicectl list devices", Output), 1);
  EXPECT_EQ(Output, "devicectl list devices is not available on this platform\n");
  EXPECT_EQ(Run("/usr/bin/xcrun", "stapler staple /tmp/A.app", Output), 1);
  EXPECT_EQ(Output, "xcrun is not available on this platform\n");
}

TEST_F(XcodeStandinTest, DevicectlInstallsAndLaunchesWithLibimobiledevicesTools) {
  const std::string Installed = Home.Path() + "/installed";
  const std::string Debugged = Home.Path() + "/debugged";
  // The device's app list, as "ideviceinstaller -l -o xml" prints it.
  const std::string Listing =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
      "<dict><key>CFBundleIdentifier</key><string>com.example.other</string>"
      "<key>Path</key><string>/private/var/containers/Bundle/Application/11AA/Other.app</string>"
      "</dict>\n"
      "<dict><key>CFBundleIdentifier</key><string>com.example.app</string>"
      "<key>Path</key><string>/private/var/containers/Bundle/Application/7C1D/MyApp.app</string>"
      "</dict>\n</array>\n</plist>\n";
  Tavro::Test::WriteFile(Home.Path() + "/listing.plist", Listing);
  // "-l" as an argument of its own: a temporary folder's name may hold "-l" too.
  Program("ideviceinstaller", "case \" $* \" in\n"
                              "  *' -l '*) /bin/cat '" +
                                  Home.Path() +
                                  "/listing.plist' ;;\n"
                                  "  *) echo \"$@\" >> '" +
                                  Installed +
                                  "'; echo 'Install: Complete' ;;\n"
                                  "esac\n");
  Program("idevicedebug", "echo \"$@\" > '" + Debugged + "'\n");
  const std::string Path = Bin + ":/usr/bin:/bin";
  TEnvironment PathVariable("PATH", Path.c_str());
  const std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  Tavro::Test::MakeBundle(Scratch + "/MyApp.app", Tavro::Test::TBundleFixture());

  std::string Output;
  EXPECT_EQ(
      Run("/usr/bin/xcrun",
          "devicectl device install app --device 0123ABC " + OV::QuoteParam(Scratch + "/MyApp.app"),
          Output),
      0);
  EXPECT_EQ(Output, "App installed:\n\xe2\x80\xa2 bundleID: com.example.app\n"
                    "\xe2\x80\xa2 installationURL: file:///private/var/containers/Bundle/"
                    "Application/7C1D/MyApp.app/\n");
  EXPECT_EQ(Tavro::Test::ReadFile(Installed), "-u 0123ABC -i " + Scratch + "/MyApp.app\n");

  // The whole launch the IDE asks for: install, then launch what the install reported.
  Tavro::TXcode::NotifyLaunch(Tavro::TAppReference::Create("dev", "MyMac", "MyApp.app"), "0123ABC");
  EXPECT_EQ(Tavro::Test::ReadFile(Debugged), "-u 0123ABC run com.example.app\n");

  // A launch by bundle identifier, and one of an app that is not installed.
  fs::remove(Debugged);
  EXPECT_EQ(
      Run("/usr/bin/xcrun", "devicectl device process launch --device 0123ABC com.a.b", Output), 0);
  EXPECT_EQ(Output, "Launched application with com.a.b bundle identifier.\n");
  EXPECT_EQ(Tavro::Test::ReadFile(Debugged), "-u 0123ABC run com.a.b\n");
  EXPECT_EQ(Run("/usr/bin/xcrun",
                "devicectl device process launch --device 0123ABC file:///private/var/x/No.app/",
                Output),
            1);
  EXPECT_EQ(Output, "devicectl: no app is installed at file:///private/var/x/No.app/ on 0123ABC\n");
}

TEST_F(XcodeStandinTest, DevicectlReportsFailuresOfLibimobiledevicesTools) {
  // The installer's own words must be passed on first, followed by a line that says which app and
  // device failed.
  Program("ideviceinstaller", "echo 'ERROR: Device 0123ABC not found!'; exit 1\n");
  Program("idevicedebug", "exit 255\n");
  const std::string Path = Bin + ":/usr/bin:/bin";
  TEnvironment PathVariable("PATH", Path.c_str());
  std::string Output;
  EXPECT_EQ(
      Run("/usr/bin/xcrun", "devicectl device install app --device 0123ABC /tmp/A.app", Output), 1);
  EXPECT_EQ(Output, "ERROR: Device 0123ABC not found!\n"
                    "devicectl: installing /tmp/A.app on 0123ABC failed\n");
  EXPECT_EQ(
      Run("/usr/bin/xcrun", "devicectl device process launch --device 0123ABC com.a.b", Output), 1);
  // The tool's code 255 appears only in the message, with the full path of the program found on
  // PATH; devicectl itself ends with 1.
  EXPECT_EQ(Output, "devicectl: launching com.a.b on 0123ABC failed: " + Bin +
                        "/idevicedebug ended with exit code 255\n");
}
