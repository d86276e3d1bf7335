#include "Tavro.Deployer.h"
#include "Tavro.Xcode.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LogText.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"
#include "Tavro.Test.FakeCaffeinate.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.Xcode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Tavro::IPlistDictPtr;
using Tavro::IPlistKeyPtr;
using Tavro::TDeployer;
using Tavro::TDeployResult;
using Tavro::TPlistDict;
using Tavro::TTargetInfo;
using Tavro::TValueType;
using Tavro::Test::TBundleFixture;
using Tavro::Test::TFixtureKind;
using Tavro::Test::TPluginFixture;
using Tavro::Test::TProfileFixture;
using Strings = std::vector<std::string>;

TProfileFixture Profile(const std::string& AName, const std::string& ABundleID,
                        TFixtureKind AKind = TFixtureKind::AdHoc) {
  TProfileFixture Fixture;
  Fixture.Kind = AKind;
  Fixture.Name = AName;
  Fixture.BundleID = ABundleID;
  return Fixture;
}

// A profile that decodes but is not usable: it names no app.
TProfileFixture InvalidProfile(const std::string& ABundleID) {
  TProfileFixture Fixture = Profile("Broken Profile", ABundleID);
  Fixture.AppIDName = "";
  return Fixture;
}

// Every path below AFolder, relative, sorted.
Strings Layout(const std::string& AFolder) {
  Strings Paths;
  for (const auto& Entry : fs::recursive_directory_iterator(AFolder))
    Paths.push_back(fs::relative(Entry.path(), AFolder).string());
  std::sort(Paths.begin(), Paths.end());
  return Paths;
}

std::string StringOf(const IPlistDictPtr& ADict, const std::string& AKey) {
  std::string Value;
  return ADict && ADict->GetKeyValue(AKey, Value) ? Value : "<missing>";
}

// Deployments of bundles in a scratch folder, with the real security stand-in decoding their
// profiles and fakes for the tools that sign, install and export.
class DeployerTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                       Tools.Root() + "/usr/bin/security");
    for (const char* Template : {"ExportOptions.template.plist", "Info.template.plist"})
      fs::copy_file(std::string(TAVRO_RESOURCES_DIR) + "/" + Template,
                    OV::TPathHelper::GetAppDocumentsFile(Template));
    Tavro::TLogger::AddListener(Log);
  }
  void TearDown() override { Tavro::TLogger::RemoveListener(Log); }

  TTargetInfo Target(int ABuildKind = 0) const {
    TTargetInfo Info;
    Info.FileName = Bundle;
    Info.DeviceID = "00008030-001A2B3C4D5E6F70";
    Info.BuildKind = ABuildKind;
    return Info;
  }

  // Runs AHook (shell) each time ATool is called, before the fake answers.
  static void Hook(Tavro::Test::TFakeTool& ATool, const std::string& AHook) {
    fs::rename(ATool.File(), ATool.File() + ".fake");
    Tavro::Test::WriteFile(ATool.File(),
                           "#!/bin/sh\n" + AHook + "\nexec '" + ATool.File() + ".fake' \"$@\"\n");
    fs::permissions(ATool.File(), fs::perms::owner_all);
  }
  // Copies the archive folder the export tool gets to Snapshot.
  void SnapshotExport() {
    Hook(XcodeBuild, "[ \"$1\" != -exportArchive ] || cp -R \"$3\" '" + Snapshot + "'");
  }

  TDeployResult Archive(std::string& AOutput) { return TDeployer::ArchiveIPA(Target(), AOutput); }

  void ExpectNoWorkingFolders() {
    EXPECT_FALSE(fs::exists(Folder + "/MyApp.archive"));
    EXPECT_FALSE(fs::exists(Folder + "/MyApp.working"));
  }

  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeTool& Codesign = Tools.Tool("/usr/bin/codesign");
  Tavro::Test::TFakeTool& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  Tavro::Test::TFakeTool& Xcrun = Tools.Tool("/usr/bin/xcrun");
  std::string Folder = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  std::string Bundle = Folder + "/MyApp.app";
  std::string Archived = Folder + "/MyApp.archive";
  std::string Snapshot = Home.Path() + "/snapshot";
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
};

} // namespace

TEST_F(DeployerTest, ArchiveWithoutPluginsExportsTheCopiedBundle) {
  TBundleFixture Fixture;
  Fixture.Profile = Profile("App Profile", "com.example.app");
  Tavro::Test::MakeBundle(Bundle, Fixture);
  XcodeBuild.Answer(
      {.StdOut = "** EXPORT SUCCEEDED **\n", .Files = {{.Path = Folder + "/MyApp.ipa"}}});
  SnapshotExport();

  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::Success);
  EXPECT_EQ(Output, "Successfully archived: " + Folder + "/MyApp.ipa");
  // The Xcode version decides the export method names, and is asked only for a real export.
  ASSERT_EQ(XcodeBuild.CallCount(), 2u);
  EXPECT_EQ(XcodeBuild.Calls()[0].Args, (Strings{"-version"}));
  EXPECT_EQ(XcodeBuild.Calls()[1].Args,
            (Strings{"-exportArchive", "-archivePath", Archived, "-exportPath", Folder,
                     "-exportOptionsPlist", Archived + "/ExportOptions.plist"}));
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcodebuild -exportArchive -archivePath \"" +
                            Archived + "\" -exportPath \"" + Folder + "\" -exportOptionsPlist \"" +
                            Archived + "/ExportOptions.plist\""));

  EXPECT_EQ(Layout(Snapshot),
            (Strings{"ExportOptions.plist", "Info.plist", "Products", "Products/MyApp.app",
                     "Products/MyApp.app/Info.plist", "Products/MyApp.app/MyApp",
                     "Products/MyApp.app/embedded.mobileprovision"}));
  EXPECT_EQ(Tavro::Test::ReadFile(Snapshot + "/Products/MyApp.app/embedded.mobileprovision"),
            Tavro::Test::ReadFile(Bundle + "/embedded.mobileprovision"));

  // The archive description.
  const IPlistDictPtr Description = TPlistDict::LoadFromFile(Snapshot + "/Info.plist");
  ASSERT_TRUE(Description);
  IPlistDictPtr Properties;
  ASSERT_TRUE(Description->GetKeyValue("ApplicationProperties", Properties));
  EXPECT_EQ(Properties->GetKeyCount(), 3);
  EXPECT_EQ(StringOf(Properties, "CFBundleIdentifier"), "com.example.app");
  EXPECT_EQ(StringOf(Properties, "ApplicationPath"), "MyApp.app");
  EXPECT_EQ(StringOf(Properties, "SigningIdentity"),
            "Apple Distribution: Example Team (ABCDE12345)");
  EXPECT_EQ(StringOf(Description, "Name"), "MyApp");
  IPlistKeyPtr Created;
  ASSERT_TRUE(Description->FindKey("CreationDate", Created));
  EXPECT_EQ(Created->GetValueType(), TValueType::DateValue);
  OV::TDateTime CreationDate = 0;
  Description->GetKeyValue("CreationDate", CreationDate);
  EXPECT_LT(std::fabs(CreationDate - OV::Now()) * OV::cSecsPerDay, 120);

  // The export options: the template's keys, then the app's.
  const IPlistDictPtr Options = TPlistDict::LoadFromFile(Snapshot + "/ExportOptions.plist");
  ASSERT_TRUE(Options);
  EXPECT_EQ(StringOf(Options, "destination"), "export");
  EXPECT_EQ(StringOf(Options, "signingStyle"), "manual");
  bool Strip = false;
  EXPECT_TRUE(Options->GetKeyValue("stripSwiftSymbols", Strip) && Strip);
  EXPECT_EQ(StringOf(Options, "method"), "release-testing");
  EXPECT_EQ(StringOf(Options, "teamID"), "ABCDE12345");
  EXPECT_EQ(StringOf(Options, "signingCertificate"), "Apple Distribution");
  IPlistKeyPtr Key;
  EXPECT_FALSE(Options->FindKey("iCloudContainerEnvironment", Key));
  IPlistDictPtr Profiles;
  ASSERT_TRUE(Options->GetKeyValue("provisioningProfiles", Profiles));
  EXPECT_EQ(Profiles->GetKeyCount(), 1);
  EXPECT_EQ(StringOf(Profiles, "com.example.app"), "App Profile");

  // Only the bundle and what the export tool wrote stay.
  Strings Left;
  for (const auto& Entry : fs::directory_iterator(Folder))
    Left.push_back(Entry.path().filename().string());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (Strings{"MyApp.app", "MyApp.ipa"}));
}

TEST_F(DeployerTest, ArchiveSignsEachPluginWithItsOwnProfile) {
  TBundleFixture Fixture;
  Fixture.Profile = Profile("App Profile", "com.example.app", TFixtureKind::AppStore);
  Fixture.PluginsFolder = "PlugIns";
  Fixture.Plugins = {
      {.Name = "Share.appex", .Profile = Profile("Share Profile", "com.example.app.share")},
      {.Name = "Widget.appex"},
      {.Name = "Today.appex", .Profile = Profile("Today Profile", "com.example.app.today")},
  };
  Tavro::Test::MakeBundle(Bundle, Fixture);
  fs::create_directories(Bundle + "/PlugIns/Notes.txt");
  SnapshotExport();
  // Each entitlements file as codesign finds it.
  Hook(Codesign,
       "mkdir -p '" + Home.Path() + "/signed' && cp \"$3\" '" + Home.Path() + "/signed/'");

  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::Success);
  const std::string Plugins = Archived + "/Products/MyApp.app/PlugIns/";
  const auto Calls = Codesign.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args,
            (Strings{"-f", "--entitlements", Archived + "/Share.entitlements", "-s",
                     "Apple Distribution: Example Team (ABCDE12345)", Plugins + "Share.appex"}));
  EXPECT_EQ(Calls[1].Args,
            (Strings{"-f", "--entitlements", Archived + "/Today.entitlements", "-s",
                     "Apple Distribution: Example Team (ABCDE12345)", Plugins + "Today.appex"}));
  EXPECT_TRUE(Log->Contains("Executing: /usr/bin/codesign -f --entitlements \"" + Archived +
                            "/Share.entitlements\" -s \"Apple Distribution: Example Team "
                            "(ABCDE12345)\" \"" +
                            Plugins + "Share.appex\""));

  // The entitlements each extension was signed with are its own profile's.
  const IPlistDictPtr Entitlements =
      TPlistDict::LoadFromFile(Home.Path() + "/signed/Share.entitlements");
  ASSERT_TRUE(Entitlements);
  EXPECT_EQ(StringOf(Entitlements, "application-identifier"), "ABCDE12345.com.example.app.share");

  const Strings Top = [&] {
    Strings Names;
    for (const auto& Entry : fs::directory_iterator(Snapshot))
      Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }();
  EXPECT_EQ(Top, (Strings{"ExportOptions.plist", "Info.plist", "Products", "Share.entitlements",
                          "Today.entitlements"}));
  EXPECT_TRUE(fs::is_directory(Snapshot + "/Products/MyApp.app/PlugIns/Widget.appex"));

  const IPlistDictPtr Options = TPlistDict::LoadFromFile(Snapshot + "/ExportOptions.plist");
  ASSERT_TRUE(Options);
  EXPECT_EQ(StringOf(Options, "method"), "app-store-connect");
  IPlistDictPtr Profiles;
  ASSERT_TRUE(Options->GetKeyValue("provisioningProfiles", Profiles));
  EXPECT_EQ(Profiles->GetKeyCount(), 3);
  EXPECT_EQ(StringOf(Profiles, "com.example.app"), "App Profile");
  EXPECT_EQ(StringOf(Profiles, "com.example.app.share"), "Share Profile");
  EXPECT_EQ(StringOf(Profiles, "com.example.app.today"), "Today Profile");
  ExpectNoWorkingFolders();
}

TEST_F(DeployerTest, ExportOptionsFollowTheAppProfileTheXcodeAndICloudTheApp) {
  struct TCase {
    TFixtureKind Kind;
    std::string ICloud;
    std::string XcodeVersion;
    std::string Method;
    std::string Certificate;
    std::vector<std::string> ProfileCertificates = {};
  };
  const std::string Xcode16 = "Xcode 16.0\nBuild version 16A242d\n";
  const std::string Xcode152 = "Xcode 15.2\nBuild version 15C500b\n";
  const TCase Cases[] = {
      {TFixtureKind::AppStore, "Production", Xcode16, "app-store-connect", "Apple Distribution"},
      {TFixtureKind::AdHoc, "", Xcode16, "release-testing", "Apple Distribution"},
      {TFixtureKind::Development, "Development", Xcode16, "debugging", "Apple Development"},
      {TFixtureKind::Enterprise, "", Xcode16, "enterprise", "iPhone Distribution"},
      {TFixtureKind::AppStore, "", Xcode152, "app-store", "Apple Distribution"},
      {TFixtureKind::AdHoc, "", Xcode152, "ad-hoc", "Apple Distribution"},
      {TFixtureKind::Development,
       "",
       Xcode152,
       "development",
       "iPhone Developer",
       {"iPhone Developer: Jane Appleseed (ABCDE12345)"}},
      {TFixtureKind::Enterprise, "", Xcode152, "enterprise", "iPhone Distribution"},
      {TFixtureKind::AdHoc, "", "Xcode 15.3\nBuild version 15E204a\n", "release-testing",
       "Apple Distribution"},
      {TFixtureKind::AdHoc, "", "Xcode 9\n", "ad-hoc", "Apple Distribution"},
      // No version to go by: the names of current Xcode.
      {TFixtureKind::AdHoc, "", "", "release-testing", "Apple Distribution"},
  };
  SnapshotExport();
  // Each archive asks once, in the order of the cases.
  auto& Version = XcodeBuild.When("-version");
  for (const TCase& Case : Cases)
    Version.Answer(Case.XcodeVersion, Case.XcodeVersion.empty() ? 1 : 0);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Method + " " + Case.XcodeVersion);
    // The scripted xcodebuild answers another version without its file changing, which a real
    // Xcode never does: the kept version report has to go.
    Tavro::TXcode::ForgetKeptAnswers();
    fs::remove_all(Bundle);
    fs::remove_all(Snapshot);
    TBundleFixture Fixture;
    Fixture.Profile = Profile("App Profile", "com.example.app", Case.Kind);
    Fixture.Profile->CertificateNames = Case.ProfileCertificates;
    Fixture.ICloudContainerEnvironment = Case.ICloud;
    Tavro::Test::MakeBundle(Bundle, Fixture);
    std::string Output;
    EXPECT_EQ(Archive(Output), TDeployResult::Success) << Output;
    const IPlistDictPtr Options = TPlistDict::LoadFromFile(Snapshot + "/ExportOptions.plist");
    ASSERT_TRUE(Options);
    EXPECT_EQ(StringOf(Options, "method"), Case.Method);
    EXPECT_EQ(StringOf(Options, "signingCertificate"), Case.Certificate);
    IPlistKeyPtr Key;
    EXPECT_EQ(Options->FindKey("iCloudContainerEnvironment", Key), !Case.ICloud.empty());
    EXPECT_EQ(StringOf(Options, "iCloudContainerEnvironment"),
              Case.ICloud.empty() ? "<missing>" : Case.ICloud);
  }
}

TEST(DeployerExportOptions, CertificateKindOfAProfileThatNamesNone) {
  Tavro::TProfile Profile;
  EXPECT_EQ(TDeployer::SigningCertificate(Profile), "Apple Distribution");
  Tavro::TProfileCertificate Certificate;
  Certificate.DisplayName = "Apple Development: Jane (X1)";
  Profile.Certificates.push_back(Certificate);
  EXPECT_EQ(TDeployer::SigningCertificate(Profile), "Apple Development");
}

TEST_F(DeployerTest, ArchiveFailuresBeforeTheExport) {
  const std::string Copied = Archived + "/Products/MyApp.app";
  struct TCase {
    std::string Name;
    std::function<void()> Prepare;
    TDeployResult Result;
    std::string Output;
  };
  const TCase Cases[] = {
      {"no bundle", [] {}, TDeployResult::FileMissing,
       "App package: " + Bundle + " does not exist"},
      {"no embedded profile",
       [&] {
         TBundleFixture Fixture;
         Fixture.Profile.reset();
         Tavro::Test::MakeBundle(Bundle, Fixture);
       },
       TDeployResult::FileMissing,
       "Expected profile does not exist: " + Copied + "/embedded.mobileprovision"},
      {"invalid app profile",
       [&] {
         TBundleFixture Fixture;
         Fixture.Profile = InvalidProfile("com.example.app");
         Tavro::Test::MakeBundle(Bundle, Fixture);
       },
       TDeployResult::InvalidProfile, "App provisioning profile appears to be invalid"},
      {"unreadable Info.plist",
       [&] {
         TBundleFixture Fixture;
         Fixture.RawInfoPlist = "this is not a property list";
         Tavro::Test::MakeBundle(Bundle, Fixture);
       },
       TDeployResult::InvalidTemplate, "App Info.plist cannot be read: " + Copied + "/Info.plist"},
      {"invalid plugin profile",
       [&] {
         TBundleFixture Fixture;
         Fixture.Plugins = {
             {.Name = "Share.appex", .Profile = Profile("Share", "com.example.app.share")},
             {.Name = "Broken.appex", .RawProfile = "not a signed profile"},
             {.Name = "Today.appex", .Profile = InvalidProfile("com.example.app.today")},
         };
         Tavro::Test::MakeBundle(Bundle, Fixture);
       },
       TDeployResult::InvalidProfile,
       "Plugin provisioning profile for: " + Copied + "/Plugins/Today.appex appears to be invalid"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Bundle);
    Case.Prepare();
    std::string Output;
    EXPECT_EQ(Archive(Output), Case.Result);
    EXPECT_EQ(Output, Case.Output);
    EXPECT_TRUE(Log->Contains("ArchiveIPA failed:\\r\\n" + OV::TLogText::Escape(Case.Output)));
    ExpectNoWorkingFolders();
  }
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
}

TEST_F(DeployerTest, UnusableTemplatesAreEachReported) {
  Tavro::Test::MakeBundle(Bundle, TBundleFixture());
  const std::string InfoTemplate = OV::TPathHelper::GetAppDocumentsFile("Info.template.plist");
  const std::string OptionsTemplate =
      OV::TPathHelper::GetAppDocumentsFile("ExportOptions.template.plist");
  const std::string InfoMessage = "Tavro template file: " + InfoTemplate + " appears to be invalid";
  const std::string OptionsMessage =
      "Tavro template file: " + OptionsTemplate + " appears to be invalid";

  // A description template without its dictionary: reported, and nothing is exported.
  Tavro::Test::WriteStringsPlist(InfoTemplate, {{"ApplicationProperties", "not a dictionary"}});
  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::InvalidTemplate);
  EXPECT_EQ(Output, InfoMessage);

  // Both templates gone: one line each.
  fs::remove(InfoTemplate);
  fs::remove(OptionsTemplate);
  EXPECT_EQ(Archive(Output), TDeployResult::InvalidTemplate);
  EXPECT_EQ(Output, InfoMessage + "\r\n" + OptionsMessage);

  // Export options without "provisioningProfiles".
  fs::copy_file(std::string(TAVRO_RESOURCES_DIR) + "/Info.template.plist", InfoTemplate);
  Tavro::Test::WriteStringsPlist(OptionsTemplate, {{"destination", "export"}});
  EXPECT_EQ(Archive(Output), TDeployResult::InvalidTemplate);
  EXPECT_EQ(Output, OptionsMessage);

  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
  ExpectNoWorkingFolders();
}

TEST_F(DeployerTest, APluginThatCannotBeSignedStopsTheArchive) {
  TBundleFixture Fixture;
  Fixture.Plugins = {
      {.Name = "Share.appex", .Profile = Profile("Share", "com.example.app.share")},
      {.Name = "Today.appex", .Profile = Profile("Today", "com.example.app.today")},
  };
  Tavro::Test::MakeBundle(Bundle, Fixture);
  Codesign.When("* */Share.appex")
      .Answer("", 1, "error: The specified item could not be found in the keychain.\n");
  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::InvalidTemplate);
  EXPECT_EQ(Output, "Failed to sign plugin: " + Archived +
                        "/Products/MyApp.app/Plugins/Share.appex - error: The specified item "
                        "could not be found in the keychain.\n");
  EXPECT_EQ(Codesign.CallCount(), 2u);
  EXPECT_TRUE(
      Log->Contains("> AOutput: error: The specified item could not be found in the keychain.\\n"));
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
  ExpectNoWorkingFolders();
}

TEST_F(DeployerTest, AFailedExportLeavesNoArchiveFolder) {
  Tavro::Test::MakeBundle(Bundle, TBundleFixture());
  // An archive folder left from before is replaced.
  Tavro::Test::WriteFile(Archived + "/stale", "old");
  SnapshotExport();
  XcodeBuild.Answer("error: exportArchive: No signing certificate \"iOS Distribution\" found\n",
                    70);
  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::Failed);
  EXPECT_EQ(Output, "exportArchive failed:\r\nerror: exportArchive: No signing certificate \"iOS "
                    "Distribution\" found\n");
  EXPECT_TRUE(Log->Contains("ArchiveIPA failed:\\r\\n" + OV::TLogText::Escape(Output)));
  EXPECT_FALSE(fs::exists(Snapshot + "/stale"));
  ExpectNoWorkingFolders();
  EXPECT_TRUE(fs::is_directory(Bundle));
}

TEST_F(DeployerTest, InstallSignsPluginsInPlaceThenInstalls) {
  TBundleFixture Fixture;
  Fixture.Profile = Profile("App Profile", "com.example.app", TFixtureKind::Development);
  Fixture.Plugins = {
      {.Name = "Share.appex",
       .Profile = Profile("Share", "com.example.app.share", TFixtureKind::Development)},
      {.Name = "Widget.appex"},
  };
  Tavro::Test::MakeBundle(Bundle, Fixture);
  Hook(Codesign, "test -f \"$3\" || exit 9");
  std::string Output;
  EXPECT_EQ(TDeployer::InstallIOS(Target(2), Output), TDeployResult::Success);
  EXPECT_EQ(Output, "Successfully installed: " + Bundle);
  ASSERT_EQ(Codesign.CallCount(), 1u);
  EXPECT_EQ(
      Codesign.Calls()[0].Args,
      (Strings{"-f", "--entitlements", Folder + "/MyApp.working/Share.entitlements", "-s",
               "Apple Development: Jane Appleseed (ABCDE12345)", Bundle + "/Plugins/Share.appex"}));
  ASSERT_EQ(Xcrun.CallCount(), 1u);
  EXPECT_EQ(Xcrun.Calls()[0].Args, (Strings{"devicectl", "device", "install", "app", "--device",
                                            "00008030-001A2B3C4D5E6F70", Bundle}));
  EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcrun devicectl device install app --device "
                            "00008030-001A2B3C4D5E6F70 \"" +
                            Bundle + "\""));
  ExpectNoWorkingFolders();
}

TEST_F(DeployerTest, InstallFailures) {
  struct TCase {
    std::string Name;
    std::function<void()> Prepare;
    std::string DeviceID;
    TDeployResult Result;
    std::string Output;
    bool Installs;
  };
  const std::string Device = "00008030-001A2B3C4D5E6F70";
  const TCase Cases[] = {
      {"no bundle", [] {}, Device, TDeployResult::FileMissing,
       "App package: " + Bundle + " does not exist", false},
      {"refused device", [&] { Tavro::Test::MakeBundle(Bundle, TBundleFixture()); },
       "0123 --json-output /tmp/x", TDeployResult::Failed,
       "Invalid device identifier: \"0123 --json-output /tmp/x\" (only letters, digits and \"-\" "
       "are allowed)",
       false},
      {"install tool fails",
       [&] {
         Tavro::Test::MakeBundle(Bundle, TBundleFixture());
         Xcrun.Answer("", 1, "ERROR: The device is locked.\n");
       },
       Device, TDeployResult::FileMissing, "ERROR: The device is locked.\n", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Bundle);
    Case.Prepare();
    const size_t Before = Xcrun.CallCount();
    TTargetInfo Info = Target(2);
    Info.DeviceID = Case.DeviceID;
    std::string Output;
    EXPECT_EQ(TDeployer::InstallIOS(Info, Output), Case.Result);
    EXPECT_EQ(Output, Case.Output);
    EXPECT_EQ(Xcrun.CallCount() > Before, Case.Installs);
    EXPECT_TRUE(Log->Contains("InstallIOS failed:\\r\\n" + OV::TLogText::Escape(Case.Output)));
    ExpectNoWorkingFolders();
  }
}

TEST_F(DeployerTest, InstallRefusesInvalidPluginProfilesNamingTheLastOne) {
  TBundleFixture Fixture;
  Fixture.Plugins = {
      {.Name = "Broken.appex", .RawProfile = "not a signed profile"},
      {.Name = "Share.appex", .Profile = Profile("Share", "com.example.app.share")},
      {.Name = "Today.appex", .Profile = InvalidProfile("com.example.app.today")},
  };
  Tavro::Test::MakeBundle(Bundle, Fixture);
  std::string Output;
  EXPECT_EQ(TDeployer::InstallIOS(Target(2), Output), TDeployResult::InvalidProfile);
  const std::string Today = Bundle + "/Plugins/Today.appex/embedded.mobileprovision";
  const std::string Header = "Plugin provisioning profile " + Today + " appears to be invalid\r\n";
  ASSERT_EQ(Output.substr(0, Header.size()), Header);
  const OV::TJSON Profile = OV::TJSON::parse(Output.substr(Header.size()));
  EXPECT_EQ(Profile["FileName"], Today);
  EXPECT_EQ(Profile["AppID"], "");
  EXPECT_EQ(Profile["ProfileName"], "Broken Profile");
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  ExpectNoWorkingFolders();
}

TEST_F(DeployerTest, DeployChoosesTheOperationByBuildKind) {
  Tavro::Test::MakeBundle(Bundle, TBundleFixture());
  std::string Output;
  for (const int Kind : {0, 1}) {
    EXPECT_EQ(TDeployer::DeployIOS(Target(Kind), Output), TDeployResult::Success);
    EXPECT_EQ(Output, "Successfully archived: " + Folder + "/MyApp.ipa");
  }
  EXPECT_EQ(TDeployer::DeployIOS(Target(2), Output), TDeployResult::Success);
  EXPECT_EQ(Output, "Successfully installed: " + Bundle);
  // The Xcode version is asked by the first archive and kept: two exports and one version.
  EXPECT_EQ(XcodeBuild.CallCount(), 3u);
  EXPECT_EQ(Xcrun.CallCount(), 1u);

  const auto Before = Layout(Folder);
  for (const int Kind : {3, 7, -1}) {
    EXPECT_EQ(TDeployer::DeployIOS(Target(Kind), Output), TDeployResult::Failed);
    EXPECT_EQ(Output, "Unknown build type");
  }
  EXPECT_EQ(XcodeBuild.CallCount(), 3u);
  EXPECT_EQ(Xcrun.CallCount(), 1u);
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_EQ(Layout(Folder), Before);
}

TEST_F(DeployerTest, ASecondOperationOnTheSameBundleIsRefusedWhileTheFirstRuns) {
  Tavro::Test::MakeBundle(Bundle, TBundleFixture());
  const std::string Started = Home.Path() + "/started";
  const std::string Release = Home.Path() + "/release";
  Hook(XcodeBuild,
       "touch '" + Started + "'; while [ ! -e '" + Release + "' ]; do sleep 0.05; done");
  std::string FirstOutput;
  TDeployResult First = TDeployResult::Failed;
  std::thread Worker([&] { First = Archive(FirstOutput); });
  for (int I = 0; I < 1200 && !fs::exists(Started); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(Started));

  const std::string InProgress =
      "An operation on " + Bundle + " is already in progress; try again when it has finished";
  std::string Output;
  EXPECT_EQ(Archive(Output), TDeployResult::Failed);
  EXPECT_EQ(Output, InProgress);
  TTargetInfo SameBundle = Target(2);
  SameBundle.FileName = Bundle + "/";
  EXPECT_EQ(TDeployer::InstallIOS(SameBundle, Output), TDeployResult::Failed);
  EXPECT_EQ(Output, "An operation on " + Bundle +
                        "/ is already in progress; try again when it "
                        "has finished");
  // The first operation's archive is untouched.
  EXPECT_TRUE(fs::is_directory(Archived + "/Products/MyApp.app"));
  EXPECT_EQ(Xcrun.CallCount(), 0u);

  // Another bundle in the same folder is no conflict.
  Tavro::Test::MakeBundle(Folder + "/Other.app", TBundleFixture());
  TTargetInfo Other = Target(2);
  Other.FileName = Folder + "/Other.app";
  EXPECT_EQ(TDeployer::InstallIOS(Other, Output), TDeployResult::Success);

  Tavro::Test::WriteFile(Release, "");
  Worker.join();
  EXPECT_EQ(First, TDeployResult::Success) << FirstOutput;
  ExpectNoWorkingFolders();
  // Once it has finished, the bundle is free again.
  EXPECT_EQ(TDeployer::InstallIOS(Target(2), Output), TDeployResult::Success);
}

TEST_F(DeployerTest, CodeSignPluginNeedsCertificatesAndEntitlements) {
  Tavro::TProfile Profile;
  Profile.FileName = Bundle + "/Plugins/Share.appex/embedded.mobileprovision";
  std::string Output;
  EXPECT_FALSE(TDeployer::CodeSignPlugin("", Profile, Output));
  EXPECT_EQ(Output, "Profile for Share.appex has no certificates");

  Tavro::TProfileCertificate Certificate;
  Certificate.DisplayName = "Apple Distribution: Example";
  Profile.Certificates.push_back(Certificate);
  Profile.EntitlementsFileName = Home.Path() + "/Share.entitlements";
  EXPECT_FALSE(TDeployer::CodeSignPlugin("", Profile, Output));
  EXPECT_EQ(Output, "Failed to generate entitlements file for Share.appex");
  EXPECT_EQ(Codesign.CallCount(), 0u);
  EXPECT_TRUE(Log->Contains("> AOutput: Profile for Share.appex has no certificates"));
  EXPECT_TRUE(Log->Contains("> AOutput: Failed to generate entitlements file for Share.appex"));

  Tavro::Test::WriteFile(Profile.EntitlementsFileName, "<plist/>");
  Codesign.Answer(Bundle + "/Plugins/Share.appex: replacing existing signature\n");
  EXPECT_TRUE(TDeployer::CodeSignPlugin("", Profile, Output));
  EXPECT_EQ(Output, Bundle + "/Plugins/Share.appex: replacing existing signature\n");
}

TEST_F(DeployerTest, PluginFoldersAreAppexFoldersOfThePluginsFolderWhateverTheirCase) {
  EXPECT_TRUE(TDeployer::GetPluginFolders(Bundle).empty());
  fs::create_directories(Bundle);
  EXPECT_TRUE(TDeployer::GetPluginFolders(Bundle).empty());
  for (const std::string Name : {"b.appex", "A.APPEX", "c.bundle", "d.appex.txt"})
    fs::create_directories(Bundle + "/PlugIns/" + Name);
  Tavro::Test::WriteFile(Bundle + "/PlugIns/e.appex", "a file");
  EXPECT_EQ(TDeployer::GetPluginFolders(Bundle),
            (Strings{Bundle + "/PlugIns/A.APPEX", Bundle + "/PlugIns/b.appex"}));
  EXPECT_EQ(TDeployer::ChangeFileExt(Bundle, ".working"), Folder + "/MyApp.working");
  EXPECT_EQ(TDeployer::ChangeFileExt(Folder + "/Project", ".app"), Folder + "/Project.app");
  EXPECT_EQ(TDeployer::ChangeFileExt(Folder + "/Project.ipa", ".app"), Folder + "/Project.app");
}

// An install and an archive keep the Mac from idle sleep while their tools run, and let it go
// when they end, whether they succeed or fail; a request refused before any work starts none.
TEST_F(DeployerTest, InstallAndArchiveKeepTheMacAwakeForExactlyTheirDuration) {
  Tavro::Test::TFakeCaffeinate Caffeinate(Tools);
  Hook(Xcrun, Caffeinate.ProbeHook());
  Hook(XcodeBuild, Caffeinate.ProbeHook());
  struct TCase {
    std::string Name;
    std::function<TDeployResult(std::string&)> Job;
    TDeployResult Result;
  };
  XcodeBuild.When("-exportArchive *")
      .Answer({.StdOut = "** EXPORT SUCCEEDED **\n", .Files = {{.Path = Folder + "/MyApp.ipa"}}})
      .Answer("", 70, "error: exportArchive failed\n");
  Xcrun.When("devicectl *").Answer("").Answer("", 1, "ERROR: The device is locked.\n");
  const TCase Cases[] = {
      {"install", [&](std::string& AOut) { return TDeployer::InstallIOS(Target(2), AOut); },
       TDeployResult::Success},
      {"failed install", [&](std::string& AOut) { return TDeployer::InstallIOS(Target(2), AOut); },
       TDeployResult::FileMissing},
      {"archive", [&](std::string& AOut) { return Archive(AOut); }, TDeployResult::Success},
      {"failed archive", [&](std::string& AOut) { return Archive(AOut); }, TDeployResult::Failed},
  };
  size_t Starts = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Bundle);
    fs::remove(Folder + "/MyApp.ipa");
    TBundleFixture Fixture;
    Fixture.Profile = Profile("App Profile", "com.example.app", TFixtureKind::Development);
    Tavro::Test::MakeBundle(Bundle, Fixture);
    const size_t ProbesBefore = Caffeinate.Probes().size();
    std::string Output;
    EXPECT_EQ(Case.Job(Output), Case.Result) << Output;
    EXPECT_FALSE(Caffeinate.AnyAlive());
    const std::vector<std::string> Probes = Caffeinate.Probes();
    ASSERT_GT(Probes.size(), ProbesBefore);
    for (size_t I = ProbesBefore; I < Probes.size(); ++I)
      EXPECT_EQ(Probes[I], "awake");
    EXPECT_EQ(Caffeinate.Starts().size(), ++Starts);
  }
  TTargetInfo Refused = Target(2);
  Refused.DeviceID = "not a device";
  std::string Output;
  EXPECT_EQ(TDeployer::InstallIOS(Refused, Output), TDeployResult::Failed);
  EXPECT_EQ(Caffeinate.Starts().size(), Starts);
}
