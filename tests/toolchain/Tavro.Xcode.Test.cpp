#include "OV.LogText.h"
#include "Tavro.Xcode.h"

#include "Tavro.Logger.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.Xcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

using Tavro::TSDKInfo;
using Tavro::TXcode;
using Tavro::Test::TSDKFixture;
using Strings = std::vector<std::string>;

// A report as "xcodebuild -version -sdk" prints it for an Xcode 15.2 installation.
const char* const cSDKReport =
    "DriverKit23.2.sdk - DriverKit 23.2 (driverkit23.2)\n"
    "SDKVersion: 23.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/DriverKit.platform/Developer/SDKs/"
    "DriverKit23.2.sdk\n"
    "PlatformVersion: 23.2\n"
    "PlatformPath: /Applications/Xcode.app/Contents/Developer/Platforms/DriverKit.platform\n"
    "BuildID: 0EAF1A16-9C3E-11EE-9F35-7A9B6C1F0C8B\n"
    "ProductBuildVersion: 23C53\n"
    "ProductCopyright: 1983-2023 Apple Inc.\n"
    "ProductName: macOS\n"
    "ProductUserVisibleVersion: 14.2\n"
    "ProductVersion: 14.2\n"
    "iOSSupportVersion: 17.2\n"
    "\n"
    "iPhoneOS17.2.sdk - iOS 17.2 (iphoneos17.2)\n"
    "SDKVersion: 17.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/iPhoneOS.platform/Developer/SDKs/"
    "iPhoneOS17.2.sdk\n"
    "PlatformVersion: 17.2\n"
    "PlatformPath: /Applications/Xcode.app/Contents/Developer/Platforms/iPhoneOS.platform\n"
    "BuildID: 1A2B3C4D-9C3E-11EE-9F35-7A9B6C1F0C8B\n"
    "ProductBuildVersion: 21C52\n"
    "ProductCopyright: 1983-2023 Apple Inc.\n"
    "ProductName: iPhone OS\n"
    "ProductVersion: 17.2\n"
    "\n"
    "iPhoneSimulator17.2.sdk - Simulator - iOS 17.2 (iphonesimulator17.2)\n"
    "SDKVersion: 17.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/"
    "Developer/SDKs/iPhoneSimulator17.2.sdk\n"
    "PlatformVersion: 17.2\n"
    "PlatformPath: /Applications/Xcode.app/Contents/Developer/Platforms/"
    "iPhoneSimulator.platform\n"
    "BuildID: 5E6F7A8B-9C3E-11EE-9F35-7A9B6C1F0C8B\n"
    "ProductBuildVersion: 21C52\n"
    "ProductCopyright: 1983-2023 Apple Inc.\n"
    "ProductName: iPhone OS\n"
    "ProductVersion: 17.2\n"
    "\n"
    "MacOSX14.2.sdk - macOS 14.2 (macosx14.2)\n"
    "SDKVersion: 14.2\n"
    "Path: /Applications/Xcode.app/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/"
    "MacOSX14.2.sdk\n"
    "PlatformVersion: 14.2\n"
    "PlatformPath: /Applications/Xcode.app/Contents/Developer/Platforms/MacOSX.platform\n"
    "BuildID: 9C8D7E6F-9C3E-11EE-9F35-7A9B6C1F0C8B\n"
    "ProductBuildVersion: 23C53\n"
    "ProductCopyright: 1983-2023 Apple Inc.\n"
    "ProductName: macOS\n"
    "ProductUserVisibleVersion: 14.2\n"
    "ProductVersion: 14.2\n"
    "iOSSupportVersion: 17.2\n"
    "\n"
    "Xcode 15.2\n"
    "Build version 15C500b\n";

class XcodeTest : public testing::Test {
protected:
  void SetUp() override { Tavro::TLogger::AddListener(Log); }
  void TearDown() override { Tavro::TLogger::RemoveListener(Log); }

  // An Xcode whose developer folder xcode-select names.
  void SelectXcode() { XcodeSelect.Answer(Developer + "\n"); }

  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeTool& XcodeSelect = Tools.Tool("/usr/bin/xcode-select");
  Tavro::Test::TFakeTool& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  Tavro::Test::TFakeTool& Xcrun = Tools.Tool("/usr/bin/xcrun");
  std::string Developer = Home.Path() + "/Applications/Xcode.app/Contents/Developer";
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
};

} // namespace

TEST_F(XcodeTest, SDKReportGivesXcodeAndEverySDKWithAName) {
  const TSDKInfo Info = TXcode::ParseSDKInfo(cSDKReport);
  EXPECT_EQ(Info.Xcode.Version, "15.2");
  EXPECT_EQ(Info.Xcode.Build, "15C500b");
  ASSERT_EQ(Info.SDKs.size(), 4u);
  const std::string Platforms = "/Applications/Xcode.app/Contents/Developer/Platforms/";
  struct TExpected {
    std::string Name, Path, Build, Version;
    bool IsSimulator;
  };
  const TExpected Expected[] = {
      {"macOS", Platforms + "DriverKit.platform/Developer/SDKs/DriverKit23.2.sdk", "23C53", "23.2",
       false},
      {"iPhone OS", Platforms + "iPhoneOS.platform/Developer/SDKs/iPhoneOS17.2.sdk", "21C52",
       "17.2", false},
      {"iPhone OS", Platforms + "iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator17.2.sdk",
       "21C52", "17.2", true},
      {"macOS", Platforms + "MacOSX.platform/Developer/SDKs/MacOSX14.2.sdk", "23C53", "14.2",
       false},
  };
  for (size_t I = 0; I < std::size(Expected); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Info.SDKs[I].Name, Expected[I].Name);
    EXPECT_EQ(Info.SDKs[I].Path, Expected[I].Path);
    EXPECT_EQ(Info.SDKs[I].Build, Expected[I].Build);
    EXPECT_EQ(Info.SDKs[I].Version, Expected[I].Version);
    EXPECT_EQ(Info.SDKs[I].IsSimulator, Expected[I].IsSimulator);
  }
}

TEST_F(XcodeTest, SDKReportEdgeCases) {
  // A block without ProductName is dropped; keys match whatever their case; the last block,
  // not closed by an empty line, is left out.
  const TSDKInfo Info = TXcode::ParseSDKInfo("Nameless1.0.sdk - Nameless\n"
                                             "SDKVersion: 1.0\n"
                                             "\n"
                                             "Odd2.0.sdk - Simulator-like (odd)\n"
                                             "sdkversion: 2.0\n"
                                             "PRODUCTNAME: Odd: Thing\n"
                                             "\n"
                                             "unrelated line\n"
                                             "xcode 16.0 beta\n"
                                             "build  of the year 16A5171c\n"
                                             "\n"
                                             "Last3.0.sdk - Last\n"
                                             "ProductName: Last");
  ASSERT_EQ(Info.SDKs.size(), 1u);
  EXPECT_EQ(Info.SDKs[0].Name, "Odd");
  EXPECT_EQ(Info.SDKs[0].Version, "2.0");
  EXPECT_FALSE(Info.SDKs[0].IsSimulator);
  EXPECT_EQ(Info.Xcode.Version, "16.0");
  EXPECT_EQ(Info.Xcode.Build, "16A5171c");
}

TEST_F(XcodeTest, SDKInfoRunsXcodebuildAndIsEmptyWhenItFails) {
  XcodeBuild.Answer(cSDKReport).Answer("", 1, "xcodebuild: error: no developer folder\n");
  const TSDKInfo Info = TXcode::GetSDKInfo();
  EXPECT_EQ(Info.SDKs.size(), 4u);
  EXPECT_EQ(XcodeBuild.Calls()[0].Args, (Strings{"-version", "-sdk"}));
  // The scripted xcodebuild fails next without its file changing: the kept answer has to go.
  TXcode::ForgetKeptAnswers();
  const TSDKInfo Failed = TXcode::GetSDKInfo();
  EXPECT_EQ(Failed.ToJSON(), TSDKInfo().ToJSON());
}

TEST_F(XcodeTest, XcodePathIsTheSelectedExistingFolder) {
  fs::create_directories(Developer);
  struct TCase {
    std::string Output;
    int ExitCode;
    bool Found;
    std::string Path;
    Strings Logged;
  };
  const TCase Cases[] = {
      {Developer + "\n", 0, true, Developer, {}},
      {" \n" + Developer + " \n\n", 0, true, Developer, {}},
      {"\n \n", 0, false, "", {"Could not obtain Xcode path"}},
      {"/nowhere/Developer\n",
       0,
       false,
       "/nowhere/Developer",
       {"Xcode path invalid: /nowhere/Developer"}},
      {Developer + "\t\n",
       0,
       false,
       Developer + "\t",
       {"Xcode path invalid: " + Developer + "\\t"}},
      {"xcode-select: error: unable to get active developer directory\n",
       2,
       false,
       "",
       {"xcode-select -print-path failed with exit code: 2 - xcode-select: error: unable to get "
        "active developer directory\\n"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    Tavro::Test::TFakeTools CaseTools;
    CaseTools.Tool("/usr/bin/xcode-select").Answer(Case.Output, Case.ExitCode);
    const auto CaseLog = std::make_shared<Tavro::Test::TLogRecorder>();
    Tavro::TLogger::AddListener(CaseLog);
    std::string Path = "before";
    EXPECT_EQ(TXcode::GetXcodePath(Path), Case.Found);
    Tavro::TLogger::RemoveListener(CaseLog);
    EXPECT_EQ(Path, Case.Path);
    EXPECT_EQ(CaseLog->Lines(), Case.Logged);
    EXPECT_EQ(CaseTools.Tool("/usr/bin/xcode-select").Calls()[0].Args, Strings{"-print-path"});
  }
}

TEST_F(XcodeTest, SDKsListsVersionedFoldersOfSupportedPlatformsSortedByCodeUnit) {
  SelectXcode();
  for (const auto& [Platform, Folder] : std::vector<std::pair<std::string, std::string>>{
           {"iPhoneOS", "iPhoneOS17.2.sdk"},
           {"iPhoneOS", "iPhoneOS9.3.sdk"},
           {"iPhoneOS", "iPhoneOS17.sdk"},
           {"iPhoneOS", "Other1.2.3.sdk"},
           {"MacOSX", "MacOSX14.2.sdk"},
           {"MacOSX", "MacOSX13.3.sdk"},
           {"iPhoneSimulator", "iPhoneSimulator17.2.sdk"}})
    Tavro::Test::MakeSDK(Developer, {.Platform = Platform, .Folder = Folder});
  Tavro::Test::MakeSDKAlias(Developer, "iPhoneOS", "iPhoneOS17.2.sdk");
  Tavro::Test::MakeSDKAlias(Developer, "MacOSX", "MacOSX14.2.sdk");
  Tavro::Test::WriteFile(Developer + "/Platforms/iPhoneOS.platform/Developer/SDKs/iPhoneOS1.2.txt",
                         "not a folder");

  std::string Error = "before";
  EXPECT_EQ(TXcode::GetSDKs(Error),
            (Strings{"MacOSX13.3.sdk", "MacOSX14.2.sdk", "iPhoneOS17.2.sdk", "iPhoneOS9.3.sdk"}));
  EXPECT_EQ(Error, "");
}

TEST_F(XcodeTest, SDKsWithoutXcode) {
  XcodeSelect.Answer("/nowhere/Developer\n");
  std::string Error;
  EXPECT_TRUE(TXcode::GetSDKs(Error).empty());
  EXPECT_EQ(Error, "Unable to find Xcode");
  EXPECT_EQ(Log->Lines(), Strings{"Xcode path invalid: /nowhere/Developer"});

  // A developer folder without any platform has no SDKs, and that is no error.
  fs::create_directories(Developer);
  SelectXcode();
  EXPECT_TRUE(TXcode::GetSDKs(Error).empty());
  EXPECT_EQ(Error, "");
}

TEST_F(XcodeTest, SDKPlatformIsTheNamesPrefix) {
  const std::pair<std::string, std::string> Cases[] = {
      {"MacOSX14.2.sdk", "MacOSX"},     {"iPhoneSimulator17.2.sdk", "iPhoneSimulator"},
      {"iPhoneOS17.2.sdk", "iPhoneOS"}, {"iphoneos17.2.sdk", ""},
      {"AppleTVOS17.2.sdk", ""},        {"", ""},
  };
  for (const auto& [SDK, Platform] : Cases) {
    std::string Found = "before";
    EXPECT_EQ(TXcode::GetSDKPlatform(SDK, Found), !Platform.empty()) << SDK;
    EXPECT_EQ(Found, Platform) << SDK;
  }
}

TEST_F(XcodeTest, FrameworksOfAnSDK) {
  SelectXcode();
  const std::string SDK = Tavro::Test::MakeSDK(
      Developer, {.Frameworks = {"UIKit.framework", "AVFoundation.framework",
                                 "Accelerate.framework", "_CoreData_CloudKit.framework"}});
  Tavro::Test::WriteFile(SDK + "/System/Library/Frameworks/README", "a file, not a framework");
  std::string Error = "before";
  EXPECT_EQ(TXcode::GetFrameworks("iPhoneOS17.2.sdk", Error),
            (Strings{"/Frameworks/AVFoundation.framework", "/Frameworks/Accelerate.framework",
                     "/Frameworks/UIKit.framework", "/Frameworks/_CoreData_CloudKit.framework"}));
  EXPECT_EQ(Error, "");
}

TEST_F(XcodeTest, FrameworksFailures) {
  SelectXcode();
  const std::string Bare = Tavro::Test::MakeSDK(
      Developer, {.Platform = "MacOSX", .Folder = "MacOSX14.2.sdk", .WithLibrary = false});
  const std::string NoFrameworks = Tavro::Test::MakeSDK(
      Developer, {.Platform = "MacOSX", .Folder = "MacOSX13.3.sdk", .WithFrameworksFolder = false});
  Tavro::Test::MakeSDK(Developer, {.Frameworks = {"UIKit.framework"}});
  struct TCase {
    std::string SDK;
    std::string Error;
  };
  const TCase Cases[] = {
      {"MacOSX14.2.sdk", "Frameworks path does not exist: " + Bare + "/System/Library"},
      {"MacOSX13.3.sdk",
       "Frameworks path does not exist: " + NoFrameworks + "/System/Library/Frameworks"},
      {"MacOSX99.0.sdk", "Frameworks path does not exist: " + Developer +
                             "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX99.0.sdk/"
                             "System/Library"},
      // A name that leaves the SDKs folder is refused, whatever lies there.
      {"iPhoneOS17.2.sdk/../iPhoneOS17.2.sdk",
       "Invalid SDK name: iPhoneOS17.2.sdk/../iPhoneOS17.2.sdk"},
      {"MacOSX/../../../../../..", "Invalid SDK name: MacOSX/../../../../../.."},
      // No known platform: an empty list and no error.
      {"AppleTVOS17.2.sdk", ""},
      {"../iPhoneOS17.2.sdk", ""},
  };
  for (const TCase& Case : Cases) {
    std::string Error;
    EXPECT_TRUE(TXcode::GetFrameworks(Case.SDK, Error).empty()) << Case.SDK;
    EXPECT_EQ(Error, Case.Error) << Case.SDK;
  }
}

TEST_F(XcodeTest, FrameworksWithoutXcodeIsEmptyWithoutError) {
  XcodeSelect.Answer("", 1, "xcode-select: error: unable to get active developer directory\n");
  std::string Error = "before";
  EXPECT_TRUE(TXcode::GetFrameworks("iPhoneOS17.2.sdk", Error).empty());
  EXPECT_EQ(Error, "");
}

TEST_F(XcodeTest, InstallationURLIsTheRestOfTheFirstMarkedLine) {
  std::string URL;
  EXPECT_TRUE(TXcode::FindInstallationURL(
      "App installed:\n"
      "\xe2\x80\xa2 bundleID: com.example.app\n"
      "\xe2\x80\xa2 installationURL: file:///private/var/containers/Bundle/Application/"
      "7C1D/MyApp.app/\n"
      "\xe2\x80\xa2 installationURL: file:///second/\n",
      URL));
  EXPECT_EQ(URL, "file:///private/var/containers/Bundle/Application/7C1D/MyApp.app/");
  EXPECT_FALSE(TXcode::FindInstallationURL("App installed:\ninstallationURL:file:///x/\n", URL));
  EXPECT_EQ(URL, "");
}

TEST_F(XcodeTest, DeviceIdentifiersAreLettersDigitsAndDashes) {
  std::string Message;
  for (const std::string Good : {"00008030-001A2B3C4D5E6F70", "abc", "8f3e2b1c0d4a59", "-"})
    EXPECT_TRUE(TXcode::CheckDeviceID(Good, Message)) << Good;
  for (const std::string Bad : {"", "a b", "a\"b", "x;rm", "a_b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(TXcode::CheckDeviceID(Bad, Message)) << Bad;
    EXPECT_EQ(Message, "Invalid device identifier: \"" + Bad +
                           "\" (only letters, digits and \"-\" are allowed)");
  }
}

class NotifyLaunchTest : public XcodeTest {
protected:
  std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  Tavro::TTargetInfo Target() const {
    Tavro::TTargetInfo Info;
    Info.User = "dev";
    Info.Profile = "MyMac";
    Info.FileName = "MyApp.app";
    Info.DeviceID = "00008030-001A2B3C4D5E6F70";
    return Info;
  }
  static void Launch(const Tavro::TTargetInfo& AInfo) {
    TXcode::NotifyLaunch(Tavro::TAppReference::Create(AInfo.User, AInfo.Profile, AInfo.FileName),
                         AInfo.DeviceID);
  }
};

TEST_F(NotifyLaunchTest, InstallsThenLaunchesTheInstalledLocation) {
  Xcrun.When("devicectl device install app *")
      .Answer("App installed:\n\xe2\x80\xa2 bundleID: com.example.app\n"
              "\xe2\x80\xa2 installationURL: file:///private/var/containers/Bundle/"
              "Application/7C1D/MyApp.app/\n");
  Launch(Target());
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args, (Strings{"devicectl", "device", "install", "app", "--device",
                                    "00008030-001A2B3C4D5E6F70", Scratch + "/MyApp.app"}));
  EXPECT_EQ(
      Calls[1].Args,
      (Strings{"devicectl", "device", "process", "launch", "--device", "00008030-001A2B3C4D5E6F70",
               "file:///private/var/containers/Bundle/Application/7C1D/MyApp.app/"}));
  EXPECT_EQ(Log->Lines(),
            (Strings{"Executing: /usr/bin/xcrun devicectl device install app --device "
                     "00008030-001A2B3C4D5E6F70 \"" +
                         Scratch + "/MyApp.app\"",
                     "Executing: /usr/bin/xcrun devicectl device process launch --device "
                     "00008030-001A2B3C4D5E6F70 "
                     "file:///private/var/containers/Bundle/Application/7C1D/MyApp.app/"}));
}

TEST_F(NotifyLaunchTest, ALocationWithASpaceStaysOneArgument) {
  Xcrun.When("devicectl device install app *")
      .Answer("installationURL: file:///apps/My App.app/\n");
  Tavro::TTargetInfo Info = Target();
  Info.FileName = "\"My App.app\"";
  Launch(Info);
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args.back(), Scratch + "/My App.app");
  EXPECT_EQ(Calls[1].Args.back(), "file:///apps/My App.app/");
  EXPECT_EQ(Calls[1].Args.size(), 7u);
}

TEST_F(NotifyLaunchTest, NothingIsLaunchedWithoutAnInstalledLocation) {
  Xcrun.When("devicectl device install app *")
      .Answer("App installed.\n")
      .Answer("installationURL: file:///x/MyApp.app/\n", 1);
  Launch(Target());
  Launch(Target());
  EXPECT_EQ(Xcrun.CallCount(), 2u);
  for (const auto& Call : Xcrun.Calls())
    EXPECT_EQ(Call.Args[2], "install");
}

// devicectl writes its progress on standard output and the reason of a failure on standard error.
TEST_F(NotifyLaunchTest, FailedInstallOrLaunchIsLoggedWithDevicectlsReason) {
  const std::string Progress = "16:41:40  Enabling developer disk image services.\n";
  const std::string Locked = "ERROR: The device is locked. (com.apple.dt.CoreDeviceError error "
                             "12040.)\n         kAMDMobileImageMounterDeviceLocked: The device is "
                             "locked.\n";
  const std::string DeveloperMode = "ERROR: The operation couldn't be completed. Developer Mode is "
                                    "disabled. (com.apple.dt.CoreDeviceError error 10002.)\n";
  Xcrun.When("devicectl device install app *")
      .Answer({.StdOut = Progress, .StdErr = Locked, .ExitCode = 1})
      .Answer("installationURL: file:///x/MyApp.app/\n");
  Xcrun.When("devicectl device process launch *")
      .Answer({.StdOut = Progress, .StdErr = DeveloperMode, .ExitCode = 1});
  Launch(Target());
  Launch(Target());
  EXPECT_EQ(Xcrun.CallCount(), 3u);
  const Strings Lines = Log->Lines();
  // One log line each, its line breaks written as "\n".
  EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                      OV::TLogText::Escape("Install app failed with exit code: 1 - " + Progress +
                                           Locked)),
            Lines.end());
  EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                      OV::TLogText::Escape("Launch app failed with exit code: 1 - " + Progress +
                                           DeveloperMode)),
            Lines.end());
}

TEST_F(NotifyLaunchTest, RefusedReferencesAndDevicesRunNothing) {
  Tavro::TTargetInfo Outside = Target();
  Outside.FileName = "../other-MyMac/MyApp.app";
  Tavro::TTargetInfo BadDevice = Target();
  BadDevice.DeviceID = "abc --json-output /tmp/x";
  Launch(Outside);
  Launch(BadDevice);
  Launch(Tavro::TTargetInfo());
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  const Strings Lines = Log->Lines();
  ASSERT_EQ(Lines.size(), 3u);
  for (const std::string& Line : Lines)
    EXPECT_EQ(Line.rfind("NotifyLaunch refused: ", 0), 0u) << Line;
  EXPECT_NE(Lines[1].find("Invalid device identifier"), std::string::npos);
}

TEST_F(XcodeTest, AnswersAreKeptUntilTheSelectionOrTheXcodeChanges) {
  SelectXcode();
  Tavro::Test::MakeXcodeVersion(Developer, "15.2", "15C500b");
  Tavro::Test::MakeSDK(Developer, {});
  const std::string Later = "Xcode 15.3\nBuild version 15E204a\n";
  XcodeBuild.When("-version -sdk").Answer(cSDKReport).Answer(Later).Answer(cSDKReport);
  XcodeBuild.When("-version").Answer("Xcode 15.2\nBuild version 15C500b\n");
  std::string Error;

  // Asked once, then answered byte for byte the same without a tool run.
  const std::string First = TXcode::GetSDKInfo().ToJSON();
  EXPECT_EQ(TXcode::GetSDKInfo().ToJSON(), First);
  EXPECT_EQ(TXcode::GetXcodeVersionReport(), "Xcode 15.2\nBuild version 15C500b\n");
  EXPECT_EQ(TXcode::GetXcodeVersionReport(), "Xcode 15.2\nBuild version 15C500b\n");
  EXPECT_EQ(TXcode::GetSDKs(Error), Strings{"iPhoneOS17.2.sdk"});
  EXPECT_EQ(TXcode::GetSDKs(Error), Strings{"iPhoneOS17.2.sdk"});
  EXPECT_EQ(XcodeBuild.CallCount(), 2u);
  EXPECT_EQ(XcodeSelect.CallCount(), 1u);

  // A new SDK folder shows in the next answers.
  Tavro::Test::MakeSDK(Developer, {.Folder = "iPhoneOS17.4.sdk", .Version = "17.4"});
  EXPECT_EQ(TXcode::GetSDKInfo().ToJSON(), TXcode::ParseSDKInfo(Later).ToJSON());
  EXPECT_EQ(TXcode::GetSDKs(Error), (Strings{"iPhoneOS17.2.sdk", "iPhoneOS17.4.sdk"}));
  EXPECT_EQ(XcodeBuild.CallCount(), 3u);

  // So does another Xcode version in the same place.
  Tavro::Test::MakeXcodeVersion(Developer, "15.3.1", "15E300");
  EXPECT_EQ(TXcode::GetSDKInfo().ToJSON(), First);
  EXPECT_EQ(TXcode::GetXcodeVersionReport(), "Xcode 15.2\nBuild version 15C500b\n");
  EXPECT_EQ(XcodeBuild.CallCount(), 5u);
  EXPECT_EQ(XcodeSelect.CallCount(), 1u);

  // Another selection asks xcode-select again.
  setenv("DEVELOPER_DIR", Developer.c_str(), 1);
  std::string Path;
  EXPECT_TRUE(TXcode::GetXcodePath(Path));
  unsetenv("DEVELOPER_DIR");
  EXPECT_EQ(XcodeSelect.CallCount(), 2u);
}

TEST_F(XcodeTest, AFailedAnswerIsNotKept) {
  SelectXcode();
  XcodeBuild.Answer("", 1, "xcodebuild: error: license not accepted\n").Answer(cSDKReport);
  EXPECT_EQ(TXcode::GetSDKInfo().ToJSON(), TSDKInfo().ToJSON());
  EXPECT_EQ(TXcode::GetSDKInfo().ToJSON(), TXcode::ParseSDKInfo(cSDKReport).ToJSON());
  EXPECT_EQ(XcodeBuild.CallCount(), 2u);
}
