#include "Tavro.Profiles.h"

#include "OV.Base64.Helpers.h"
#include "OV.IOUtils.Helpers.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Tavro::TProfile;
using Tavro::TProfileKind;
using Tavro::TProfiles;
using Tavro::TProfilesFetcher;
using Tavro::TProfileState;
using Tavro::Test::TFixtureKind;
using Tavro::Test::TProfileFixture;

// Profiles decoded by the real security stand-in, in a home of the test's own.
class ProfilesTest : public testing::Test {
protected:
  void SetUp() override {
    setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
    Tavro::TLogger::AddListener(Log);
  }
  void TearDown() override {
    Tavro::TLogger::RemoveListener(Log);
    unsetenv(OV::cToolRootVariable);
  }

  std::string Xcode(const std::string& AName) const {
    return Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/" + AName;
  }
  std::string Device(const std::string& AName) const {
    return Tavro::Test::DeviceProfilesFolder(Home.Path()) + "/" + AName;
  }
  // Where decoded profiles are written while they are read.
  std::string DecodedFolder() const { return OV::TPathHelper::GetAppDocumentsPath("Temp"); }
  bool DecodedFolderIsEmpty() const { return fs::is_empty(DecodedFolder()); }
  // The error line of a profile in the Xcode folder that could not be read.
  std::string LeftOut(const std::string& AName) const {
    return "The profile " + Xcode(AName) +
           " could not be read; it is left out of the profile lists";
  }

  static TProfileFixture Fixture(TFixtureKind AKind, const std::string& ABundleID,
                                 const std::string& AName = "Profile") {
    TProfileFixture Fixture;
    Fixture.Kind = AKind;
    Fixture.BundleID = ABundleID;
    Fixture.Name = AName;
    return Fixture;
  }

  static const TProfile* Named(const TProfiles& AProfiles, const std::string& AName) {
    for (const TProfile& Profile : AProfiles)
      if (Profile.ProfileName == AName)
        return &Profile;
    return nullptr;
  }

  Tavro::Test::TTempHome Home;
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
};

TEST_F(ProfilesTest, KindsAndBundleIdentifiersOfEachSortOfProfile) {
  struct TCase {
    TProfileFixture Fixture;
    TProfileKind Kind;
    TProfileKind AskedKind;
    std::string BundleID;
    bool TaskAllow;
    size_t Devices;
  };
  TProfileFixture MacApp = Fixture(TFixtureKind::AppStore, "com.example.mac", "Mac App");
  MacApp.MacStyleAppIdentifier = true;
  MacApp.Platforms = {"OSX"};
  const TCase Cases[] = {
      {Fixture(TFixtureKind::Development, "com.example.app", "Dev"), TProfileKind::Development,
       TProfileKind::Development, "com.example.app", true, 2},
      {Fixture(TFixtureKind::AdHoc, "com.example.app", "Ad Hoc"), TProfileKind::AdHoc,
       TProfileKind::AdHoc, "com.example.app", false, 2},
      {Fixture(TFixtureKind::AppStore, "com.example.app", "Store"), TProfileKind::AppStore,
       TProfileKind::AppStore, "com.example.app", false, 0},
      {Fixture(TFixtureKind::Enterprise, "com.example.app", "Enterprise"), TProfileKind::Enterprise,
       TProfileKind::AppStore, "com.example.app", false, 0},
      {Fixture(TFixtureKind::Development, "*", "Wildcard"), TProfileKind::Development,
       TProfileKind::Development, "*", true, 2},
      {Fixture(TFixtureKind::Development, "com.example.*", "Prefix Wildcard"),
       TProfileKind::Development, TProfileKind::Development, "com.example.*", true, 2},
      {MacApp, TProfileKind::AppStore, TProfileKind::AppStore, "com.example.mac", false, 0},
  };
  for (size_t I = 0; I < std::size(Cases); ++I)
    Tavro::Test::WriteProfile(Xcode("p" + std::to_string(I) + ".mobileprovision"),
                              Cases[I].Fixture);

  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), std::size(Cases));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Fixture.Name);
    const TProfile* Profile = Named(Profiles, Case.Fixture.Name);
    ASSERT_NE(Profile, nullptr);
    EXPECT_EQ(Profile->Kind, Case.Kind);
    EXPECT_EQ(Profile->GetProfileKind(), Case.AskedKind);
    EXPECT_EQ(Profile->BundleID, Case.BundleID);
    EXPECT_EQ(Profile->TaskAllow, Case.TaskAllow);
    EXPECT_EQ(Profile->ProvisionedDevices.size(), Case.Devices);
    EXPECT_EQ(Profile->AppID, "Tavro Test App");
    EXPECT_EQ(Profile->TeamIdentifier, "ABCDE12345");
    EXPECT_EQ(Profile->TeamIdentifiers, std::vector<std::string>{"ABCDE12345"});
    EXPECT_EQ(Profile->Platforms, Case.Fixture.Platforms);
    EXPECT_EQ(Profile->UUID.size(), 36u);
    EXPECT_TRUE(Profile->States.Contains(TProfileState::OnMac));
    ASSERT_EQ(Profile->Certificates.size(), 1u);
    EXPECT_EQ(Profile->Certificates[0].DisplayName,
              Tavro::Test::DefaultCertificateName(Case.Fixture.Kind));
    EXPECT_EQ(Profile->CreationDate, OV::UTCToLocal(OV::EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)));
    EXPECT_EQ(Profile->ExpirationDate, OV::UTCToLocal(OV::EncodeDateTime(2025, 1, 1, 0, 0, 0, 0)));
    EXPECT_TRUE(Profile->IsValid());
  }
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

TEST_F(ProfilesTest, FieldsComeFromTheProfileItself) {
  TProfileFixture Wanted = Fixture(TFixtureKind::AdHoc, "com.example.app", "Ad Hoc Beta");
  Wanted.AppIDName = "Example Beta";
  Wanted.TeamID = "ZYXWV98765";
  Wanted.UUID = "0B5E6B59-4A4C-4D7A-9C52-2B3F1D0A9E11";
  Wanted.Devices = {"device-1", "device-2", "device-3"};
  Wanted.CertificateNames = {"Apple Distribution: One (ZYXWV98765)", "iPhone Distribution: Two"};
  Wanted.WithoutTeamIdentifierEntitlement = true;
  Tavro::Test::WriteProfile(Xcode("beta.mobileprovision"), Wanted);

  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 1u);
  const TProfile& Profile = Profiles[0];
  EXPECT_EQ(Profile.AppID, "Example Beta");
  EXPECT_EQ(Profile.BundleID, "com.example.app");
  EXPECT_EQ(Profile.TeamIdentifiers, std::vector<std::string>{"ZYXWV98765"});
  EXPECT_EQ(Profile.TeamIdentifier, "");
  EXPECT_EQ(Profile.UUID, "0B5E6B59-4A4C-4D7A-9C52-2B3F1D0A9E11");
  EXPECT_EQ(Profile.ProvisionedDevices, Wanted.Devices);
  EXPECT_EQ(Profile.CertDescriptions(), Wanted.CertificateNames);
  EXPECT_EQ(Profile.FileName, Xcode("beta.mobileprovision"));
}

TEST_F(ProfilesTest, EntitlementsAreTheDictionaryEntriesAsXMLLines) {
  Tavro::Test::WriteProfile(Xcode("dev.mobileprovision"),
                            Fixture(TFixtureKind::Development, "com.example.app"));
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 1u);
  EXPECT_EQ(Profiles[0].Entitlements, "\t<key>application-identifier</key>\r\n"
                                      "\t<string>ABCDE12345.com.example.app</string>\r\n"
                                      "\t<key>keychain-access-groups</key>\r\n"
                                      "\t<array>\r\n"
                                      "\t\t<string>ABCDE12345.*</string>\r\n"
                                      "\t\t<string>com.apple.token</string>\r\n"
                                      "\t</array>\r\n"
                                      "\t<key>get-task-allow</key>\r\n"
                                      "\t<true/>\r\n"
                                      "\t<key>com.apple.developer.team-identifier</key>\r\n"
                                      "\t<string>ABCDE12345</string>\r\n"
                                      "\t<key>aps-environment</key>\r\n"
                                      "\t<string>development</string>");
  EXPECT_EQ(Profiles[0].EntitlementsFileName, "");
}

TEST_F(ProfilesTest, SingleProfileKeepsItsEntitlementsInTheFileAsked) {
  const std::string File = Home.Path() + "/Downloads/Store Profile.mobileprovision";
  Tavro::Test::WriteProfile(File, Fixture(TFixtureKind::AppStore, "com.example.app", "Store"));
  const std::string EntitlementsFile = Home.Path() + "/build/app.entitlements";
  fs::create_directories(Home.Path() + "/build");

  const TProfile Profile = TProfilesFetcher::FetchSingleProfile(File, EntitlementsFile);
  EXPECT_EQ(Profile.ProfileName, "Store");
  EXPECT_EQ(Profile.FileName, File);
  EXPECT_EQ(Profile.EntitlementsFileName, EntitlementsFile);
  const auto Saved = Tavro::TPlist::Create(EntitlementsFile)->GetDict();
  ASSERT_NE(Saved, nullptr);
  std::string Text;
  EXPECT_TRUE(Saved->GetKeyValue("application-identifier", Text));
  EXPECT_EQ(Text, "ABCDE12345.com.example.app");
  bool BetaReports = false;
  EXPECT_TRUE(Saved->GetKeyValue("beta-reports-active", BetaReports));
  EXPECT_TRUE(BetaReports);
  // The text is the file's entries.
  const std::string FileText = Tavro::Test::ReadFile(EntitlementsFile);
  std::string Entries;
  for (const std::string& Line : OV::SplitLines(FileText))
    Entries += Line + "\r\n";
  EXPECT_NE(Entries.find(Profile.Entitlements), std::string::npos);
}

TEST_F(ProfilesTest, SingleProfileOfAMissingFileRunsNothing) {
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  const TProfile Profile =
      TProfilesFetcher::FetchSingleProfile(Home.Path() + "/missing.mobileprovision", "");
  EXPECT_EQ(Profile.FileName, "");
  EXPECT_FALSE(Profile.States.Contains(TProfileState::OnMac));
  EXPECT_EQ(Security.CallCount(), 0u);
}

TEST_F(ProfilesTest, BothFoldersAreReadAndACopyInTheSecondIsSkipped) {
  auto WithUUID = [](TProfileFixture AFixture, const std::string& AUUID) {
    AFixture.UUID = AUUID;
    return AFixture;
  };
  Tavro::Test::WriteProfile(
      Device("a.mobileprovision"),
      WithUUID(Fixture(TFixtureKind::AppStore, "com.example.one", "Old copy"), "11111111-AAAA"));
  Tavro::Test::WriteProfile(
      Device("c.mobileprovision"),
      WithUUID(Fixture(TFixtureKind::AppStore, "com.example.two", "Only old"), "22222222-BBBB"));
  TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 2u);
  EXPECT_EQ(TProfilesFetcher::GetProfilesPath(), Tavro::Test::DeviceProfilesFolder(Home.Path()));

  Tavro::Test::WriteProfile(
      Xcode("z.mobileprovision"),
      WithUUID(Fixture(TFixtureKind::AppStore, "com.example.one", "New"), "11111111-AAAA"));
  Tavro::Test::WriteProfile(
      Xcode("b.provisionprofile"),
      WithUUID(Fixture(TFixtureKind::AppStore, "com.example.mac", "Mac"), "33333333-CCCC"));
  std::vector<std::string> Scanned;
  for (const TProfile& Profile : TProfilesFetcher::GetProfiles())
    Scanned.push_back(Profile.FileName);
  EXPECT_EQ(Scanned,
            (std::vector<std::string>{Xcode("z.mobileprovision"), Xcode("b.provisionprofile"),
                                      Device("a.mobileprovision"), Device("c.mobileprovision")}));
  Profiles = TProfilesFetcher::FetchSynch();
  std::vector<std::string> Names;
  for (const TProfile& Profile : Profiles)
    Names.push_back(Profile.ProfileName);
  EXPECT_EQ(Names, (std::vector<std::string>{"New", "Mac", "Only old"}));
  EXPECT_EQ(TProfilesFetcher::GetProfilesPath(), Tavro::Test::XcodeProfilesFolder(Home.Path()));
}

TEST_F(ProfilesTest, MacProfileWithDevicesIsDevelopmentWithoutTaskAllow) {
  TProfileFixture Mac = Fixture(TFixtureKind::AdHoc, "com.example.mac", "Mac Development");
  Mac.Platforms = {"OSX"};
  Mac.MacStyleAppIdentifier = true;
  Tavro::Test::WriteProfile(Xcode("mac.provisionprofile"), Mac);
  Tavro::Test::WriteProfile(Xcode("ios.mobileprovision"),
                            Fixture(TFixtureKind::AdHoc, "com.example.ios", "iOS Ad Hoc"));
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  const TProfile* MacProfile = Named(Profiles, "Mac Development");
  const TProfile* IOSProfile = Named(Profiles, "iOS Ad Hoc");
  ASSERT_TRUE(MacProfile && IOSProfile);
  EXPECT_EQ(MacProfile->Kind, TProfileKind::Development);
  EXPECT_FALSE(MacProfile->TaskAllow);
  EXPECT_FALSE(MacProfile->ProvisionedDevices.empty());
  EXPECT_EQ(IOSProfile->Kind, TProfileKind::AdHoc);
  TProfile Found;
  EXPECT_TRUE(
      TProfilesFetcher::FetchSingleProfile("com.example.mac", TProfileKind::Development, Found));
  EXPECT_EQ(Found.ProfileName, "Mac Development");
}

TEST_F(ProfilesTest, AProfileThatHasNotExpiredWinsOverAnExpiredOne) {
  const int64_t Future = 2840140800; // 2060-01-01
  TProfileFixture Valid = Fixture(TFixtureKind::AppStore, "com.example.app", "Valid");
  Valid.ExpirationDate = Future;
  // The expired one comes first in scanning order.
  Tavro::Test::WriteProfile(Xcode("1.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.app", "Expired"));
  Tavro::Test::WriteProfile(Xcode("2.mobileprovision"), Valid);
  Tavro::Test::WriteProfile(Xcode("3.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.old", "Expired Old"));
  Tavro::Test::WriteProfile(Xcode("4.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.old", "Expired Older"));
  TProfile Found;
  ASSERT_TRUE(
      TProfilesFetcher::FetchSingleProfile("com.example.app", TProfileKind::AppStore, Found));
  EXPECT_EQ(Found.ProfileName, "Valid");
  // With expired ones only, the first that fits.
  ASSERT_TRUE(
      TProfilesFetcher::FetchSingleProfile("com.example.old", TProfileKind::AppStore, Found));
  EXPECT_EQ(Found.ProfileName, "Expired Old");
  // The list still shows all of them.
  EXPECT_EQ(TProfilesFetcher::FetchSynch().size(), 4u);
}

TEST_F(ProfilesTest, ScanningTakesMobileProfilesFirstThenMacProfiles) {
  // Written out of order, and Mac profiles first.
  Tavro::Test::WriteFile(Xcode("b.provisionprofile"), "x");
  Tavro::Test::WriteFile(Xcode("a.provisionprofile"), "x");
  Tavro::Test::WriteFile(Xcode("c.mobileprovision"), "x");
  Tavro::Test::WriteFile(Xcode("d.mobileprovision"), "x");
  Tavro::Test::WriteFile(Xcode("notes.txt"), "x");
  Tavro::Test::WriteFile(Xcode("mobileprovision"), "x");
  fs::create_directories(Xcode("folder.mobileprovision"));
  Tavro::Test::WriteFile(Xcode("sub/e.mobileprovision"), "x");

  const TProfiles Scan = TProfilesFetcher::GetProfiles();
  ASSERT_EQ(Scan.size(), 4u);
  std::vector<std::string> Names;
  for (const TProfile& Profile : Scan) {
    Names.push_back(fs::path(Profile.FileName).filename().string());
    EXPECT_GT(Profile.FileDateTime, 0);
    EXPECT_TRUE(Profile.ProfileName.empty());
  }
  // Pattern by pattern, each in name order whatever order the folder keeps.
  EXPECT_EQ(Names, (std::vector<std::string>{"c.mobileprovision", "d.mobileprovision",
                                             "a.provisionprofile", "b.provisionprofile"}));
}

TEST_F(ProfilesTest, NoProfileFolderGivesNoProfiles) {
  EXPECT_TRUE(TProfilesFetcher::FetchSynch().empty());
  EXPECT_EQ(TProfilesFetcher::GetProfilesPath(), Tavro::Test::DeviceProfilesFolder(Home.Path()));
}

TEST_F(ProfilesTest, CorruptProfileIsLoggedAndKeptAsScanned) {
  Tavro::Test::WriteFile(Xcode("corrupt.mobileprovision"), "this is not a signed profile");
  Tavro::Test::WriteProfile(Xcode("good.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.app", "Good"));

  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 2u);
  int Index = -1;
  ASSERT_TRUE(Tavro::TProfilesHelper::FindIndexFromFileName(
      Profiles, Xcode("corrupt.mobileprovision"), Index));
  const TProfile& Corrupt = Profiles[static_cast<size_t>(Index)];
  EXPECT_TRUE(Corrupt.States.Contains(TProfileState::OnMac));
  EXPECT_GT(Corrupt.FileDateTime, 0);
  EXPECT_EQ(Corrupt.ProfileName, "");
  EXPECT_EQ(Corrupt.BundleID, "");
  EXPECT_FALSE(Corrupt.Exists());
  EXPECT_NE(Named(Profiles, "Good"), nullptr);
  // The tool's own explanation is what the log shows.
  const auto Lines = Log->Lines();
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0],
            "security: cms: " + Xcode("corrupt.mobileprovision") + " is not a CMS message");
  EXPECT_EQ(Lines[1], LeftOut("corrupt.mobileprovision"));
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

TEST_F(ProfilesTest, ContentThatIsNotAPropertyListIsLogged) {
  Tavro::Test::WriteFile(Xcode("odd.mobileprovision"), Tavro::Test::SignContent("not a plist"));
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 1u);
  EXPECT_EQ(Profiles[0].ProfileName, "");
  EXPECT_EQ(Log->Lines(),
            (std::vector<std::string>{"The decoded profile " + Xcode("odd.mobileprovision") +
                                          " is not a property list",
                                      LeftOut("odd.mobileprovision")}));
}

TEST_F(ProfilesTest, WithoutTheToolOnlyWhatItWouldReadStaysAsScanned) {
  const std::string EmptyRoot = Home.Path() + "/no-tools";
  fs::create_directories(EmptyRoot);
  setenv(OV::cToolRootVariable, EmptyRoot.c_str(), 1);
  Tavro::Test::WriteProfile(Xcode("a.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.app", "A"));
  Tavro::Test::WriteFile(Xcode("b.mobileprovision"), "not a signed profile");
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Profiles.size(), 2u);
  EXPECT_EQ(Profiles[0].ProfileName, "A");
  EXPECT_EQ(Profiles[1].ProfileName, "");
  EXPECT_EQ(Log->Lines(),
            (std::vector<std::string>{"/usr/bin/security failed with exit code: -1 - " +
                                          Xcode("b.mobileprovision") +
                                          ": security could not be started: not found",
                                      LeftOut("b.mobileprovision")}));
}

// Signed profiles are read in this process; the tool only gets the files that reading refuses,
// and what it writes is read as before.
TEST_F(ProfilesTest, OnlyFilesThatAreNoSignedEnvelopeGoToTheTool) {
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  const std::string Plist = Tavro::Test::ProfilePlist(
      Fixture(TFixtureKind::AppStore, "com.example.store", "Via the tool"));
  Tavro::Test::WriteFile(Xcode("1-corrupt.mobileprovision"), "not a signed profile");
  Security.When("cms -D -i */1-corrupt.mobileprovision").Answer(Plist);
  Tavro::Test::WriteFile(Xcode("2-detached.mobileprovision"),
                         Tavro::Test::SignContent(Plist, Tavro::Test::TEnvelopeForm::Detached));
  Security.When("cms -D -i */2-detached.mobileprovision").Answer("", 1, "no content\n");
  Tavro::Test::WriteProfile(Xcode("3-signed.mobileprovision"),
                            Fixture(TFixtureKind::Development, "com.example.app", "Signed"));
  TProfileFixture Streamed = Fixture(TFixtureKind::AdHoc, "com.example.app", "Streamed");
  Tavro::Test::WriteFile(Xcode("4-streamed.mobileprovision"),
                         Tavro::Test::SignContent(Tavro::Test::ProfilePlist(Streamed),
                                                  Tavro::Test::TEnvelopeForm::Indefinite));

  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  std::vector<std::string> Names;
  for (const TProfile& Profile : Profiles)
    Names.push_back(Profile.ProfileName);
  EXPECT_EQ(Names, (std::vector<std::string>{"Via the tool", "", "Signed", "Streamed"}));
  // Decoded side by side: the tool's runs come in either order.
  std::set<std::string> ToTheTool;
  for (const auto& Call : Security.Calls())
    ToTheTool.insert(Call.Args.back());
  EXPECT_EQ(Security.CallCount(), 2u);
  EXPECT_EQ(ToTheTool, (std::set<std::string>{Xcode("1-corrupt.mobileprovision"),
                                              Xcode("2-detached.mobileprovision")}));
  EXPECT_EQ(Log->Lines(),
            (std::vector<std::string>{"no content", LeftOut("2-detached.mobileprovision")}));
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

// The same records, entitlements text and entitlements file whether a profile is read here or
// decoded by the tool (the stand-in, which writes the envelope's content as it stands).
TEST_F(ProfilesTest, ReadingHereAndDecodingWithTheToolGiveTheSameRecords) {
  TProfileFixture Mac = Fixture(TFixtureKind::AdHoc, "com.example.mac", "Mac");
  Mac.Platforms = {"OSX"};
  Mac.MacStyleAppIdentifier = true;
  struct TCase {
    std::string Name;
    TProfileFixture Fixture;
    Tavro::Test::TEnvelopeForm Form;
    bool Binary;
  };
  const TCase Cases[] = {
      {"development", Fixture(TFixtureKind::Development, "com.example.app"),
       Tavro::Test::TEnvelopeForm::DER, false},
      {"adhoc", Fixture(TFixtureKind::AdHoc, "com.example.app"), Tavro::Test::TEnvelopeForm::DER,
       false},
      {"store", Fixture(TFixtureKind::AppStore, "com.example.app"),
       Tavro::Test::TEnvelopeForm::Indefinite, false},
      {"enterprise", Fixture(TFixtureKind::Enterprise, "com.example.app"),
       Tavro::Test::TEnvelopeForm::DER, false},
      {"wildcard", Fixture(TFixtureKind::Development, "com.example.*"),
       Tavro::Test::TEnvelopeForm::Indefinite, false},
      {"mac", Mac, Tavro::Test::TEnvelopeForm::DER, false},
      {"binary", Fixture(TFixtureKind::AdHoc, "com.example.bin"), Tavro::Test::TEnvelopeForm::DER,
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = Home.Path() + "/" + Case.Name + ".mobileprovision";
    const std::string Plist = Tavro::Test::ProfilePlist(Case.Fixture);
    Tavro::Test::WriteFile(
        File,
        Tavro::Test::SignContent(Case.Binary ? Tavro::Test::BinaryPlist(Plist) : Plist, Case.Form));
    const std::string HereEntitlements = Home.Path() + "/" + Case.Name + ".here.entitlements";
    const TProfile Here = TProfilesFetcher::FetchSingleProfile(File, HereEntitlements);

    TProfile ByTool;
    ByTool.FileName = File;
    ByTool.FileDateTime = Here.FileDateTime;
    ByTool.States.Include(TProfileState::OnMac);
    ByTool.EntitlementsFileName = Home.Path() + "/" + Case.Name + ".tool.entitlements";
    const std::string Decoded = Home.Path() + "/" + Case.Name + ".plist";
    ASSERT_EQ(OV::TRunProcessSync::RunRedir("/usr/bin/security",
                                            "cms -D -i " + OV::QuoteParam(File), Decoded),
              0);
    ASSERT_TRUE(TProfilesFetcher::ParseProfile(Decoded, ByTool));

    EXPECT_FALSE(Here.ProfileName.empty());
    EXPECT_EQ(Here.ToJSON(), ByTool.ToJSON());
    EXPECT_EQ(Here.Entitlements, ByTool.Entitlements);
    EXPECT_EQ(Here.Kind, ByTool.Kind);
    EXPECT_EQ(Here.TaskAllow, ByTool.TaskAllow);
    EXPECT_EQ(Here.TeamIdentifier, ByTool.TeamIdentifier);
    EXPECT_EQ(Here.States.Contains(TProfileState::OnMac), true);
    EXPECT_EQ(Tavro::Test::ReadFile(HereEntitlements),
              Tavro::Test::ReadFile(ByTool.EntitlementsFileName));
  }
  EXPECT_TRUE(Log->Lines().empty());
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

TEST_F(ProfilesTest, ConcurrentFetchesKeepTheirDecodingsApart) {
  for (int I = 0; I < 6; ++I)
    Tavro::Test::WriteProfile(Xcode("p" + std::to_string(I) + ".mobileprovision"),
                              Fixture(TFixtureKind::AppStore, "com.example.app" + std::to_string(I),
                                      "Profile " + std::to_string(I)));
  std::vector<TProfiles> Results(4);
  std::vector<std::thread> Threads;
  for (auto& Result : Results)
    Threads.emplace_back([&Result] {
      for (int Round = 0; Round < 3 && Result.empty(); ++Round)
        Result = TProfilesFetcher::FetchSynch();
    });
  for (auto& Thread : Threads)
    Thread.join();
  for (const TProfiles& Result : Results) {
    ASSERT_EQ(Result.size(), 6u);
    for (const TProfile& Profile : Result) {
      const std::string Number = fs::path(Profile.FileName).stem().string().substr(1);
      EXPECT_EQ(Profile.ProfileName, "Profile " + Number);
      EXPECT_EQ(Profile.BundleID, "com.example.app" + Number);
    }
  }
  EXPECT_TRUE(Log->Lines().empty());
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

TEST_F(ProfilesTest, PathsReachTheToolAsOneArgument) {
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  const std::string File = Xcode("odd \"name\"  with spaces.mobileprovision");
  Tavro::Test::WriteFile(File, "x");
  TProfilesFetcher::FetchSynch();
  ASSERT_EQ(Security.CallCount(), 1u);
  EXPECT_EQ(Security.Calls()[0].Args, (std::vector<std::string>{"cms", "-D", "-i", File}));
}

TEST_F(ProfilesTest, LookupByBundleIdentifier) {
  // The pattern order fixes the scanning order: ".mobileprovision" files come first.
  Tavro::Test::WriteProfile(Xcode("1.mobileprovision"),
                            Fixture(TFixtureKind::Development, "com.example.*", "Dev Wildcard"));
  Tavro::Test::WriteProfile(Xcode("2.provisionprofile"),
                            Fixture(TFixtureKind::Development, "com.example.app", "Dev Exact"));
  Tavro::Test::WriteProfile(Xcode("3.provisionprofile"),
                            Fixture(TFixtureKind::AdHoc, "com.example.*", "Ad Hoc Wildcard"));
  struct TCase {
    std::string BundleId;
    TProfileKind Kind;
    std::string Found;
  };
  const TCase Cases[] = {
      {"com.example.app", TProfileKind::Development, "Dev Wildcard"},
      {"com.example.other", TProfileKind::Development, "Dev Wildcard"},
      {"org.example.app", TProfileKind::Development, ""},
      {"com.example.app", TProfileKind::AdHoc, ""},
      {"com.example.app", TProfileKind::AppStore, ""},
      {"com.example.app", TProfileKind::Enterprise, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.BundleId + " " + std::to_string(int(Case.Kind)));
    TProfile Profile;
    Profile.ProfileName = "stale";
    EXPECT_EQ(TProfilesFetcher::FetchSingleProfile(Case.BundleId, Case.Kind, Profile),
              !Case.Found.empty());
    EXPECT_EQ(Profile.ProfileName, Case.Found);
  }
}

TEST_F(ProfilesTest, EnterpriseIsNeverFound) {
  Tavro::Test::WriteProfile(Xcode("e.mobileprovision"),
                            Fixture(TFixtureKind::Enterprise, "com.example.app", "Enterprise"));
  TProfile Profile;
  EXPECT_FALSE(
      TProfilesFetcher::FetchSingleProfile("com.example.app", TProfileKind::Enterprise, Profile));
  EXPECT_FALSE(Profile.Exists());
  EXPECT_TRUE(
      TProfilesFetcher::FetchSingleProfile("com.example.app", TProfileKind::AppStore, Profile));
  EXPECT_EQ(Profile.ProfileName, "Enterprise");
}

TEST(ProfileFitsTest, Rules) {
  auto Make = [](const std::string& ABundleID, bool ATaskAllow, bool ADevices) {
    TProfile Profile;
    Profile.BundleID = ABundleID;
    Profile.TaskAllow = ATaskAllow;
    if (ADevices)
      Profile.ProvisionedDevices = {"device"};
    return Profile;
  };
  struct TCase {
    TProfile Profile;
    std::string BundleId;
    TProfileKind Kind;
    bool Fits;
  };
  const TCase Cases[] = {
      {Make("*", true, true), "anything.at.all", TProfileKind::Development, true},
      {Make("*", false, true), "anything.at.all", TProfileKind::AdHoc, false},
      {Make("com.example.*", true, true), "com.example.app", TProfileKind::Development, true},
      {Make("com.example.*", true, true), "com.examples.app", TProfileKind::Development, false},
      {Make("com.example.*", true, true), "Com.example.app", TProfileKind::Development, false},
      {Make("com.example.app", true, true), "com.example.app", TProfileKind::Development, true},
      {Make("ABCDE.com.example.app", true, true), "com.example.app", TProfileKind::Development,
       true},
      {Make("com.example.app", true, true), "com.example.App", TProfileKind::Development, false},
      {Make("com.example.app", false, true), "com.example.app", TProfileKind::AdHoc, true},
      {Make("com.example.*", false, true), "com.example.app", TProfileKind::AdHoc, false},
      {Make("com.example.app", false, false), "com.example.app", TProfileKind::AppStore, true},
      {Make("com.example.app", false, false), "com.example.app", TProfileKind::Development, false},
      {Make("com.example.app", false, false), "", TProfileKind::AppStore, false},
      {Make("com.example.app", false, false), "com.example.app", TProfileKind::Enterprise, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Profile.BundleID + " / " + Case.BundleId);
    EXPECT_EQ(TProfilesFetcher::ProfileFits(Case.Profile, Case.BundleId, Case.Kind), Case.Fits);
  }
}

TEST(ProfileComparerTest, NamesCompareWithoutLetterCase) {
  auto Named = [](const std::string& AName) {
    TProfile Profile;
    Profile.ProfileName = AName;
    return Profile;
  };
  EXPECT_EQ(Tavro::TProfileComparerByName::Compare(Named("alpha"), Named("ALPHA")), 0);
  EXPECT_LT(Tavro::TProfileComparerByName::Compare(Named("alpha"), Named("Beta")), 0);
  EXPECT_GT(Tavro::TProfileComparerByName::Compare(Named("beta"), Named("Alpha")), 0);
  EXPECT_LT(Tavro::TProfileComparerByName::Compare(Named("Al"), Named("alpha")), 0);
}

TEST(ProfileChangeTest, ChangesAreCountFilesAndTimeStamps) {
  auto Entry = [](const std::string& AFile, double AStamp) {
    TProfile Profile;
    Profile.FileName = AFile;
    Profile.FileDateTime = AStamp;
    return Profile;
  };
  const TProfiles Cache{Entry("/a", 1), Entry("/b", 2)};
  struct TCase {
    TProfiles Scan;
    bool Changed;
  };
  const TCase Cases[] = {
      {{Entry("/a", 1), Entry("/b", 2)}, false},
      {{Entry("/b", 2), Entry("/a", 1)}, false},
      {{Entry("/a", 1)}, true},
      {{Entry("/a", 1), Entry("/b", 3)}, true},
      {{Entry("/a", 1), Entry("/c", 2)}, true},
      {{Entry("/a", 1), Entry("/a", 1)}, false},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(TProfilesFetcher::AreProfilesChanged(Case.Scan, Cache), Case.Changed);
  EXPECT_FALSE(TProfilesFetcher::AreProfilesChanged({}, {}));
}

TEST_F(ProfilesTest, FetchFileGivesTheProfileFileAsCompressedText) {
  const std::string File = Xcode("store.mobileprovision");
  Tavro::Test::WriteProfile(File, Fixture(TFixtureKind::AppStore, "com.example.app", "Store"));
  std::string Text = "stale";
  ASSERT_TRUE(TProfilesFetcher::FetchFile("com.example.app", TProfileKind::AppStore, Text));
  EXPECT_EQ(OV::TBase64Helper::DecodeDecompress(Text), Tavro::Test::ReadFile(File));
  EXPECT_FALSE(TProfilesFetcher::FetchFile("com.example.app", TProfileKind::AdHoc, Text));
  EXPECT_EQ(Text, "");
}

// The fetcher that the certificates window keeps: change detection with a fake tool that counts.
class ProfilesCacheTest : public ProfilesTest {
protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    setenv(OV::cToolRootVariable, Tools.Root().c_str(), 1);
    Security = &Tools.Tool("/usr/bin/security");
  }

  // Installs a profile file that only the tool reads (no signed envelope), so that every
  // decoding shows as a call, and has the fake tool answer with its decoded form.
  Tavro::Test::TFakeRule& Install(const std::string& AName, const std::string& AProfileName) {
    const std::string Plist = InstallForTool(
        AName, Fixture(TFixtureKind::AppStore, "com.example." + AProfileName, AProfileName));
    return Security->When("cms -D -i */" + AName).Answer(Plist);
  }

  std::string InstallForTool(const std::string& AName, const TProfileFixture& AFixture) {
    const std::string Plist = Tavro::Test::ProfilePlist(AFixture);
    Tavro::Test::WriteFile(Xcode(AName), "for the tool only: " + Plist);
    return Plist;
  }

  void Touch(const std::string& AName) {
    const auto File = Xcode(AName);
    fs::last_write_time(File, fs::last_write_time(File) + std::chrono::seconds(5));
  }

  // Runs an asynchronous fetch and waits for its completion.
  TProfiles FetchAndWait(TProfilesFetcher& AFetcher, int* ACalls = nullptr) {
    std::mutex Lock;
    std::condition_variable Done;
    int Calls = 0;
    TProfiles Result;
    AFetcher.Fetch([&](const TProfiles& AProfiles) {
      std::lock_guard Guard(Lock);
      Result = AProfiles;
      ++Calls;
      Done.notify_all();
    });
    std::unique_lock Guard(Lock);
    EXPECT_TRUE(Done.wait_for(Guard, std::chrono::seconds(30), [&] { return Calls > 0; }));
    Guard.unlock();
    // A second completion would come right after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Guard.lock();
    EXPECT_EQ(Calls, 1);
    if (ACalls)
      *ACalls = Calls;
    return Result;
  }

  static std::vector<std::string> NamesOf(const TProfiles& AProfiles) {
    std::vector<std::string> Names;
    for (const TProfile& Profile : AProfiles)
      Names.push_back(Profile.ProfileName);
    return Names;
  }

  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeTool* Security = nullptr;
};

TEST_F(ProfilesCacheTest, AsynchronousFetchSortsAndRunsNothingWhenNothingChanged) {
  Install("1.mobileprovision", "delta");
  Install("2.mobileprovision", "Alpha");
  Install("3.provisionprofile", "charlie");
  Install("4.mobileprovision", "Bravo");
  TProfilesFetcher Fetcher;

  TProfiles Profiles = FetchAndWait(Fetcher);
  EXPECT_EQ(NamesOf(Profiles), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  EXPECT_EQ(Security->CallCount(), 4u);
  // The asynchronous path leaves States alone.
  EXPECT_FALSE(Profiles[0].States.Contains(TProfileState::OnMac));

  Profiles = FetchAndWait(Fetcher);
  EXPECT_EQ(NamesOf(Profiles), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  EXPECT_EQ(Security->CallCount(), 4u);

  Touch("3.provisionprofile");
  Profiles = FetchAndWait(Fetcher);
  EXPECT_EQ(Profiles.size(), 4u);
  EXPECT_EQ(Security->CallCount(), 8u);
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

// Decoding reads every profile file; reading must not make the next fetch see a change. (The
// file is one that only the tool reads, so that the runs count the decodings.)
TEST_F(ProfilesTest, ReadingTheFilesIsNoChange) {
  const std::string Root = Home.Path() + "/counting-tools";
  const std::string Counter = Home.Path() + "/security-runs";
  const std::string Decoded = Home.Path() + "/decoded.plist";
  Tavro::Test::WriteFile(Decoded, Tavro::Test::ProfilePlist(
                                      Fixture(TFixtureKind::AppStore, "com.example.app", "One")));
  Tavro::Test::WriteFile(Root + "/usr/bin/security", "#!/bin/sh\necho run >> '" + Counter +
                                                         "'\ncat \"$4\" > /dev/null && cat '" +
                                                         Decoded + "'\n");
  fs::permissions(Root + "/usr/bin/security", fs::perms::owner_all);
  setenv(OV::cToolRootVariable, Root.c_str(), 1);
  auto Runs = [&] { return OV::SplitLines(Tavro::Test::ReadFile(Counter)).size(); };
  Tavro::Test::WriteFile(Xcode("1.mobileprovision"), "for the tool only");

  TProfilesFetcher Fetcher;
  ASSERT_EQ(Fetcher.Fetch().size(), 1u);
  EXPECT_EQ(Fetcher.Profiles()[0].ProfileName, "One");
  EXPECT_EQ(Runs(), 1u);
  Fetcher.Fetch();
  Fetcher.Fetch([](const TProfiles&) {});
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(ProfilesCacheTest, AddedAndRemovedFilesCountAsChanges) {
  Install("1.mobileprovision", "One");
  TProfilesFetcher Fetcher;
  EXPECT_EQ(NamesOf(FetchAndWait(Fetcher)), std::vector<std::string>{"One"});
  Install("2.mobileprovision", "Two");
  EXPECT_EQ(NamesOf(FetchAndWait(Fetcher)), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(Security->CallCount(), 3u);

  fs::remove(Xcode("1.mobileprovision"));
  fs::remove(Xcode("2.mobileprovision"));
  EXPECT_TRUE(FetchAndWait(Fetcher).empty());
  EXPECT_EQ(Security->CallCount(), 3u);
}

TEST_F(ProfilesCacheTest, SynchronousFetchDecodesOnlyAfterAChange) {
  Install("1.mobileprovision", "One");
  Install("2.mobileprovision", "Two");
  TProfilesFetcher Fetcher;
  TProfiles Profiles = Fetcher.Fetch();
  EXPECT_EQ(Profiles.size(), 2u);
  EXPECT_TRUE(Profiles[0].States.Contains(TProfileState::OnMac));
  EXPECT_EQ(Security->CallCount(), 2u);
  EXPECT_EQ(Fetcher.Fetch().size(), 2u);
  EXPECT_EQ(Security->CallCount(), 2u);
  Touch("1.mobileprovision");
  EXPECT_EQ(Fetcher.Fetch().size(), 2u);
  EXPECT_EQ(Security->CallCount(), 4u);
}

TEST_F(ProfilesCacheTest, DeleteProfileRemovesFileAndEntry) {
  Install("1.mobileprovision", "One");
  Install("2.mobileprovision", "Two");
  TProfilesFetcher Fetcher;
  ASSERT_EQ(FetchAndWait(Fetcher).size(), 2u);
  const std::string Deleted = Fetcher.Profiles()[0].FileName;

  EXPECT_EQ(Fetcher.DeleteProfile(0), TProfilesFetcher::TDeleteResult::Trashed);
  EXPECT_FALSE(fs::exists(Deleted));
  // In the Trash of the home, where the user can bring it back from.
  EXPECT_TRUE(fs::exists(std::string(std::getenv("HOME")) + "/.local/share/Trash/files/" +
                         fs::path(Deleted).filename().string()));
  ASSERT_EQ(Fetcher.Profiles().size(), 1u);
  EXPECT_EQ(Fetcher.Profiles()[0].ProfileName, "Two");
  EXPECT_THROW(Fetcher.DeleteProfile(1), OV::ERangeError);
  EXPECT_THROW(Fetcher.DeleteProfile(-1), OV::ERangeError);

  // The cache matches what is installed now, so nothing is decoded again.
  EXPECT_EQ(NamesOf(FetchAndWait(Fetcher)), std::vector<std::string>{"Two"});
  EXPECT_EQ(Security->CallCount(), 2u);
}

TEST_F(ProfilesCacheTest, FailedDecodingsStillEndInOneCompletion) {
  Install("1.mobileprovision", "One");
  Security->When("cms -D -i */2.mobileprovision").Answer("", 1, "bad envelope\n");
  Tavro::Test::WriteFile(Xcode("2.mobileprovision"), "x");
  TProfilesFetcher Fetcher;
  const TProfiles Profiles = FetchAndWait(Fetcher);
  ASSERT_EQ(Profiles.size(), 2u);
  // The undecoded entry has no name and sorts first.
  EXPECT_EQ(NamesOf(Profiles), (std::vector<std::string>{"", "One"}));
  EXPECT_EQ(Profiles[0].FileName, Xcode("2.mobileprovision"));
}

TEST_F(ProfilesCacheTest, WithoutTheToolTheFetchStillCompletes) {
  Install("1.mobileprovision", "One");
  const std::string EmptyRoot = Home.Path() + "/no-tools";
  fs::create_directories(EmptyRoot);
  setenv(OV::cToolRootVariable, EmptyRoot.c_str(), 1);
  TProfilesFetcher Fetcher;
  const TProfiles Result = FetchAndWait(Fetcher);
  ASSERT_EQ(Result.size(), 1u);
  EXPECT_EQ(Result[0].ProfileName, "");
}

// The window's fetch reads signed profiles on a worker, not on the window's thread, and the tool
// decodes the others after them.
TEST_F(ProfilesCacheTest, AsynchronousFetchReadsSignedProfilesOffTheCallersThread) {
  Tavro::Test::WriteProfile(Xcode("1.mobileprovision"),
                            Fixture(TFixtureKind::AppStore, "com.example.b", "bravo"));
  Tavro::Test::WriteProfile(Xcode("2.mobileprovision"),
                            Fixture(TFixtureKind::Development, "com.example.c", "Charlie"));
  Install("3.mobileprovision", "Alpha");
  TProfilesFetcher Fetcher;
  std::mutex Lock;
  std::condition_variable Done;
  std::optional<std::thread::id> Reporter;
  TProfiles Result;
  Fetcher.Fetch([&](const TProfiles& AProfiles) {
    std::lock_guard Guard(Lock);
    Result = AProfiles;
    Reporter = std::this_thread::get_id();
    Done.notify_all();
  });
  std::unique_lock Guard(Lock);
  ASSERT_TRUE(Done.wait_for(Guard, std::chrono::seconds(30), [&] { return Reporter.has_value(); }));
  EXPECT_NE(*Reporter, std::this_thread::get_id());
  EXPECT_EQ(NamesOf(Result), (std::vector<std::string>{"Alpha", "bravo", "Charlie"}));
  EXPECT_EQ(Result[2].Kind, TProfileKind::Development);
  EXPECT_EQ(Security->CallCount(), 1u);
  EXPECT_TRUE(DecodedFolderIsEmpty());
}

// A fetcher that goes while its fetch reads profiles waits for that reading, and reports nothing
// after it has gone.
TEST_F(ProfilesCacheTest, AFetcherDestroyedWhileReadingWaitsForIt) {
  for (int I = 0; I < 40; ++I)
    Tavro::Test::WriteProfile(Xcode("p" + std::to_string(I) + ".mobileprovision"),
                              Fixture(TFixtureKind::AppStore, "com.example.app", "P"));
  std::atomic<int> Reports{0};
  for (int Round = 0; Round < 5; ++Round) {
    auto Fetcher = std::make_unique<TProfilesFetcher>();
    Fetcher->Fetch([&](const TProfiles&) { ++Reports; });
    Fetcher.reset();
  }
  const int AtEnd = Reports;
  EXPECT_LE(AtEnd, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Reports, AtEnd);
}

} // namespace

TEST_F(ProfilesCacheTest, RepeatedListingDecodesOnlyWhatChanged) {
  Install("1.mobileprovision", "One");
  Install("2.mobileprovision", "Two");
  Install("3.mobileprovision", "Three");
  EXPECT_EQ(NamesOf(TProfilesFetcher::FetchSynch()),
            (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(Security->CallCount(), 3u);

  // Nothing changed: no decoding at all.
  const TProfiles Again = TProfilesFetcher::FetchSynch();
  EXPECT_EQ(Security->CallCount(), 3u);
  EXPECT_EQ(NamesOf(Again), (std::vector<std::string>{"One", "Two", "Three"}));

  // One touched (same size, new time), one removed, one added: only two decodings.
  Touch("2.mobileprovision");
  fs::remove(Xcode("3.mobileprovision"));
  Install("4.mobileprovision", "Four");
  const TProfiles Changed = TProfilesFetcher::FetchSynch();
  EXPECT_EQ(Security->CallCount(), 5u);
  EXPECT_EQ(NamesOf(Changed), (std::vector<std::string>{"One", "Two", "Four"}));

  // What a fresh scan gives.
  TProfilesFetcher::ForgetDecodedProfiles();
  EXPECT_EQ(Tavro::TProfilesHelper::ToJSON(TProfilesFetcher::FetchSynch()),
            Tavro::TProfilesHelper::ToJSON(Changed));
  EXPECT_EQ(Security->CallCount(), 8u);
}

TEST_F(ProfilesCacheTest, AFileReplacedWithinTheSameSecondIsDecodedAgain) {
  auto& Decoding = Install("1.mobileprovision", "First");
  EXPECT_EQ(NamesOf(TProfilesFetcher::FetchSynch()), std::vector<std::string>{"First"});
  const auto Time = fs::last_write_time(Xcode("1.mobileprovision"));
  // Same name and modification time, another file.
  const std::string Plist =
      InstallForTool("new.tmp", Fixture(TFixtureKind::AppStore, "com.example.second", "Second"));
  fs::last_write_time(Xcode("new.tmp"), Time);
  fs::rename(Xcode("new.tmp"), Xcode("1.mobileprovision"));
  Decoding.Answer(Plist);
  EXPECT_EQ(NamesOf(TProfilesFetcher::FetchSynch()), std::vector<std::string>{"Second"});
  EXPECT_EQ(Decoding.Used(), 2);
}
