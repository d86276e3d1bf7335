#include "OV.Base64.Helpers.h"
#include "Tavro.API.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavro;
using OV::EncodeDateTime;

namespace {

std::vector<std::string> KeysOf(const TJSON& AObject) {
  std::vector<std::string> Keys;
  for (auto It = AObject.begin(); It != AObject.end(); ++It)
    Keys.push_back(It.key());
  return Keys;
}

TProfileCertificate Certificate(const std::string& ADisplayName) {
  TProfileCertificate Result;
  Result.CertificateType = "type of " + ADisplayName;
  Result.DisplayName = ADisplayName;
  Result.Expiry = 12345;
  Result.Name = "name of " + ADisplayName;
  return Result;
}

TProfile FullProfile() {
  TProfile Profile;
  Profile.AppID = "Example \"App\" \xC3\x9C";
  Profile.BundleID = "com.example.*";
  Profile.Certificates = {Certificate("Apple Development: A (X1)"),
                          Certificate("Apple Distribution: B (X2)")};
  Profile.CreationDate = EncodeDateTime(2024, 3, 1, 9, 30, 15, 250);
  Profile.Entitlements = "\t<key>get-task-allow</key>\r\n\t<true/>";
  Profile.ExpirationDate = EncodeDateTime(2025, 3, 1, 9, 30, 15, 0);
  Profile.FileName = "/Users/me/Library/MobileDevice/Provisioning Profiles/a.mobileprovision";
  Profile.TaskAllow = true;
  Profile.Platforms = {"iOS", "xrOS"};
  Profile.ProfileName = "Dev profile";
  Profile.UUID = "0F3C-11";
  Profile.ProvisionedDevices = {"00008030-001A", "00008101-000B"};
  return Profile;
}

TProfile NamedProfile(const std::string& AName, const std::string& AUUID) {
  TProfile Profile;
  Profile.AppID = "App " + AName;
  Profile.ProfileName = AName;
  Profile.UUID = AUUID;
  Profile.FileName = "/p/" + AName + ".mobileprovision";
  return Profile;
}

TIdentity Identity(const std::string& ADescription, OV::TDateTime AExpiry = 0) {
  TIdentity Result;
  Result.Description = ADescription;
  Result.Expiry = AExpiry;
  return Result;
}

} // namespace

// TProfile

TEST(TProfileTest, MembersComeInTheWireOrder) {
  EXPECT_EQ(
      KeysOf(FullProfile().ToJSONValue()),
      (std::vector<std::string>{"AppID", "BundleID", "CreationDate", "Entitlements", "ExpiryDate",
                                "FileName", "TaskAllow", "Platforms", "ProfileName", "UUID",
                                "CertDescriptions", "ProvisionedDevices"}));
}

TEST(TProfileTest, AnEmptyProfileIsWrittenWithZeroDatesAndEncodedEmptyEntitlements) {
  EXPECT_EQ(TProfile().ToJSON(),
            "{\"AppID\":\"\",\"BundleID\":\"\",\"CreationDate\":\"1899-12-30T00:00:00.000Z\","
            "\"Entitlements\":\"eJwDAAAAAAE=\",\"ExpiryDate\":\"1899-12-30T00:00:00.000Z\","
            "\"FileName\":\"\",\"TaskAllow\":false,\"Platforms\":[],\"ProfileName\":\"\","
            "\"UUID\":\"\",\"CertDescriptions\":[],\"ProvisionedDevices\":[]}");
}

TEST(TProfileTest, WritesDatesAsStoredAndTextAsASCII) {
  const TJSON Value = FullProfile().ToJSONValue();
  EXPECT_EQ(Value["CreationDate"], "2024-03-01T09:30:15.250Z");
  EXPECT_EQ(Value["ExpiryDate"], "2025-03-01T09:30:15.000Z");
  EXPECT_EQ(OV::TBase64Helper::DecodeDecompress(Value["Entitlements"].get<std::string>()),
            FullProfile().Entitlements);
  const std::string Text = FullProfile().ToJSON();
  EXPECT_NE(Text.find("\"AppID\":\"Example \\\"App\\\" \\u00DC\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"FileName\":\"/Users/me/Library/"), std::string::npos) << Text;
}

TEST(TProfileTest, CertDescriptionsHoldOnlyTheDisplayNames) {
  const TJSON Value = FullProfile().ToJSONValue();
  EXPECT_EQ(Value["CertDescriptions"],
            TJSON::parse(R"json(["Apple Development: A (X1)","Apple Distribution: B (X2)"])json"));
  EXPECT_EQ(FullProfile().ToJSON().find("type of"), std::string::npos);
  EXPECT_EQ(FullProfile().ToJSON().find("name of"), std::string::npos);
}

TEST(TProfileTest, RoundTripsThroughItsJSONText) {
  const TProfile Original = FullProfile();
  TProfile Copy;
  Copy.FromJSON(Original.ToJSON());
  EXPECT_EQ(Copy.AppID, Original.AppID);
  EXPECT_EQ(Copy.BundleID, Original.BundleID);
  EXPECT_EQ(Copy.CertDescriptions(), Original.CertDescriptions());
  EXPECT_NEAR(Copy.CreationDate, Original.CreationDate, 1e-9);
  EXPECT_EQ(Copy.Entitlements, Original.Entitlements);
  EXPECT_NEAR(Copy.ExpirationDate, Original.ExpirationDate, 1e-9);
  EXPECT_EQ(Copy.FileName, Original.FileName);
  EXPECT_EQ(Copy.TaskAllow, Original.TaskAllow);
  EXPECT_EQ(Copy.Platforms, Original.Platforms);
  EXPECT_EQ(Copy.ProfileName, Original.ProfileName);
  EXPECT_EQ(Copy.UUID, Original.UUID);
  EXPECT_EQ(Copy.ProvisionedDevices, Original.ProvisionedDevices);
  EXPECT_EQ(Copy.ToJSON(), Original.ToJSON());
  ASSERT_EQ(Copy.Certificates.size(), 2u);
  EXPECT_EQ(Copy.Certificates[1].DisplayName, "Apple Distribution: B (X2)");
  EXPECT_EQ(Copy.Certificates[1].Name, "");
  EXPECT_EQ(Copy.Certificates[1].CertificateType, "");
  EXPECT_EQ(Copy.Certificates[1].Expiry, 0);
}

TEST(TProfileTest, ReadingResetsWhatTheJSONFormCoversAndKeepsTheRest) {
  TProfile Profile = FullProfile();
  Profile.EntitlementsFileName = "/tmp/x.entitlements";
  Profile.FileDateTime = 45000.5;
  Profile.Kind = TProfileKind::Enterprise;
  Profile.States = {TProfileState::OnMac};
  Profile.TeamIdentifier = "TEAM1";
  Profile.TeamIdentifiers = {"TEAM1", "TEAM2"};

  Profile.FromJSONValue(TJSON::parse(R"({"ProfileName":"Only name","CreationDate":""})"));

  EXPECT_EQ(Profile.ProfileName, "Only name");
  EXPECT_EQ(Profile.AppID, "");
  EXPECT_EQ(Profile.BundleID, "");
  EXPECT_EQ(Profile.Entitlements, "");
  EXPECT_EQ(Profile.FileName, "");
  EXPECT_EQ(Profile.UUID, "");
  EXPECT_FALSE(Profile.TaskAllow);
  EXPECT_EQ(Profile.CreationDate, 0);
  EXPECT_EQ(Profile.ExpirationDate, 0);
  EXPECT_TRUE(Profile.Certificates.empty());
  EXPECT_TRUE(Profile.Platforms.empty());
  EXPECT_TRUE(Profile.ProvisionedDevices.empty());

  EXPECT_EQ(Profile.EntitlementsFileName, "/tmp/x.entitlements");
  EXPECT_EQ(Profile.FileDateTime, 45000.5);
  EXPECT_EQ(Profile.Kind, TProfileKind::Enterprise);
  EXPECT_TRUE(Profile.States.Contains(TProfileState::OnMac));
  EXPECT_EQ(Profile.TeamIdentifier, "TEAM1");
  EXPECT_EQ(Profile.TeamIdentifiers, (std::vector<std::string>{"TEAM1", "TEAM2"}));
}

TEST(TProfileTest, DatesAreReadAsUTC) {
  TProfile Profile;
  Profile.FromJSONValue(TJSON::parse(
      R"({"CreationDate":"2024-03-01T10:30:15.250+01:00","ExpiryDate":"2025-03-01T09:30:15Z"})"));
  EXPECT_NEAR(Profile.CreationDate, EncodeDateTime(2024, 3, 1, 9, 30, 15, 250), 1e-9);
  EXPECT_NEAR(Profile.ExpirationDate, EncodeDateTime(2025, 3, 1, 9, 30, 15, 0), 1e-9);
}

TEST(TProfileTest, BadDatesAndBadEntitlementsRaiseConversionErrors) {
  for (const char* Text : {R"({"CreationDate":"yesterday"})", R"({"ExpiryDate":"2024-02-30"})",
                           R"({"Entitlements":"not base64!"})", R"({"Entitlements":"aGVsbG8="})"}) {
    TProfile Profile;
    EXPECT_THROW(Profile.FromJSONValue(TJSON::parse(Text)), OV::EConvertError) << Text;
  }
}

TEST(TProfileTest, TextThatIsNotJSONChangesNothing) {
  TProfile Profile = FullProfile();
  Profile.FromJSON("{not json");
  EXPECT_EQ(Profile.ToJSON(), FullProfile().ToJSON());
}

TEST(TProfileTest, MembersOfAnotherTypeReadAsMissing) {
  TProfile Profile = FullProfile();
  Profile.FromJSONValue(TJSON::parse(
      R"({"AppID":5,"TaskAllow":"true","Platforms":"iOS","ProvisionedDevices":["a",1,"b"]})"));
  EXPECT_EQ(Profile.AppID, "");
  EXPECT_FALSE(Profile.TaskAllow);
  EXPECT_TRUE(Profile.Platforms.empty());
  EXPECT_EQ(Profile.ProvisionedDevices, (std::vector<std::string>{"a", "b"}));
}

TEST(TProfileTest, ProfileKindNeverYieldsEnterprise) {
  struct TCase {
    bool TaskAllow;
    std::vector<std::string> Devices;
    TProfileKind Kind;
    TProfileKind Expected;
    std::vector<std::string> Platforms = {"iOS"};
  };
  const std::vector<TCase> cCases = {
      {false, {}, TProfileKind::Enterprise, TProfileKind::AppStore},
      {false, {}, TProfileKind::AppStore, TProfileKind::AppStore},
      {false, {"dev1"}, TProfileKind::AdHoc, TProfileKind::AdHoc},
      {true, {"dev1"}, TProfileKind::Development, TProfileKind::Development},
      {true, {}, TProfileKind::Enterprise, TProfileKind::Development},
      // macOS development profiles carry no get-task-allow.
      {false, {"mac1"}, TProfileKind::Development, TProfileKind::Development, {"OSX"}},
      {false, {}, TProfileKind::AppStore, TProfileKind::AppStore, {"OSX"}},
  };
  for (const TCase& Case : cCases) {
    TProfile Profile;
    Profile.Platforms = Case.Platforms;
    Profile.TaskAllow = Case.TaskAllow;
    Profile.ProvisionedDevices = Case.Devices;
    Profile.Kind = Case.Kind;
    EXPECT_EQ(Profile.GetProfileKind(), Case.Expected);
  }
}

TEST(TProfileTest, ExistsNeedsBothNamesAndIsValidACertificateToo) {
  struct TCase {
    std::string AppID, ProfileName;
    int Certificates;
    bool Exists, IsValid;
  };
  const std::vector<TCase> cCases = {
      {"", "Name", 1, false, false},
      {"App", "", 1, false, false},
      {"App", "Name", 0, true, false},
      {"App", "Name", 1, true, true},
  };
  for (const TCase& Case : cCases) {
    TProfile Profile;
    Profile.AppID = Case.AppID;
    Profile.ProfileName = Case.ProfileName;
    Profile.Certificates.resize(static_cast<size_t>(Case.Certificates));
    EXPECT_EQ(Profile.Exists(), Case.Exists) << Case.AppID << "/" << Case.ProfileName;
    EXPECT_EQ(Profile.IsValid(), Case.IsValid) << Case.AppID << "/" << Case.ProfileName;
  }
}

// TProfilesHelper

TEST(TProfilesHelperTest, FindsTheFirstExactMatch) {
  const TProfiles Profiles = {NamedProfile("a", "U1"), NamedProfile("b", "U2"),
                              NamedProfile("c", "U2")};
  struct TCase {
    bool ByUUID;
    std::string Wanted;
    bool Found;
    int Index;
  };
  const std::vector<TCase> cCases = {
      {true, "U2", true, 1},
      {true, "u2", false, 99},
      {true, "", false, 99},
      {false, "/p/c.mobileprovision", true, 2},
      {false, "/p/C.mobileprovision", false, 99},
  };
  for (const TCase& Case : cCases) {
    int Index = 99;
    const bool Found = Case.ByUUID
                           ? TProfilesHelper::FindIndexFromUUID(Profiles, Case.Wanted, Index)
                           : TProfilesHelper::FindIndexFromFileName(Profiles, Case.Wanted, Index);
    EXPECT_EQ(Found, Case.Found) << Case.Wanted;
    EXPECT_EQ(Index, Case.Index) << Case.Wanted;
  }
  EXPECT_EQ(TProfilesHelper::Count(Profiles), 3);
}

TEST(TProfilesHelperTest, WritesAnArrayInOrder) {
  const TProfiles Profiles = {NamedProfile("a", "U1"), NamedProfile("b", "U2")};
  const TJSON Value = TProfilesHelper::ToJSONValue(Profiles);
  ASSERT_TRUE(Value.is_array());
  ASSERT_EQ(Value.size(), 2u);
  EXPECT_EQ(Value[0]["ProfileName"], "a");
  EXPECT_EQ(Value[1]["ProfileName"], "b");
  EXPECT_EQ(TProfilesHelper::ToJSON(Profiles),
            "[" + Profiles[0].ToJSON() + "," + Profiles[1].ToJSON() + "]");
  EXPECT_EQ(TProfilesHelper::ToJSON({}), "[]");
}

TEST(TProfilesHelperTest, ReadingAppendsArraysAndIgnoresEverythingElse) {
  const std::string TwoProfiles =
      TProfilesHelper::ToJSON({NamedProfile("a", "U1"), NamedProfile("b", "U2")});
  TProfiles Profiles = {NamedProfile("existing", "U0")};

  TProfilesHelper::FromJSONValue(Profiles, TJSON::parse(NamedProfile("x", "X").ToJSON()));
  TProfilesHelper::FromJSON(Profiles, "not json");
  TProfilesHelper::FromJSON(Profiles, "\"text\"");
  EXPECT_EQ(Profiles.size(), 1u);

  TProfilesHelper::FromJSON(Profiles, TwoProfiles);
  ASSERT_EQ(Profiles.size(), 3u);
  EXPECT_EQ(Profiles[0].ProfileName, "existing");
  EXPECT_EQ(Profiles[1].ProfileName, "a");
  EXPECT_EQ(Profiles[2].UUID, "U2");

  TProfilesHelper::FromJSONValue(Profiles, TJSON::parse(TwoProfiles));
  EXPECT_EQ(Profiles.size(), 5u);
}

// TIdentity, TIdentitiesHelper

TEST(TIdentityTest, AnUnknownExpiryIsWrittenAsDayZeroAndNotShown) {
  const TIdentity Unknown = Identity("Developer ID Application: Me (T1)");
  EXPECT_EQ(Unknown.LongDescription(), "Developer ID Application: Me (T1)");
  EXPECT_EQ(Unknown.ToJSON(), "{\"Description\":\"Developer ID Application: Me (T1)\","
                              "\"Expiry\":\"1899-12-30T00:00:00.000Z\"}");
}

TEST(TIdentityTest, LongDescriptionShowsTheExpiryWithTheMonthName) {
  setenv("LC_ALL", "C", 1);
  const TIdentity Known =
      Identity("Apple Development: Me", EncodeDateTime(2027, 1, 5, 12, 0, 0, 0));
  EXPECT_EQ(Known.LongDescription(), "Apple Development: Me [Expires 05-Jan-2027]");
}

TEST(TIdentityTest, ReadingEmptiesTheDescriptionAndKeepsAnAbsentExpiry) {
  const OV::TDateTime Expiry = EncodeDateTime(2030, 6, 1, 12, 0, 0, 0);
  struct TCase {
    std::string Text;
    std::string Description;
    OV::TDateTime Expiry;
  };
  const std::vector<TCase> cCases = {
      {R"({})", "", Expiry},
      {R"({"Expiry":""})", "", Expiry},
      {R"({"Description":"New","Expiry":"2031-01-02T03:04:05.000Z"})", "New",
       EncodeDateTime(2031, 1, 2, 3, 4, 5, 0)},
  };
  for (const TCase& Case : cCases) {
    TIdentity Read = Identity("Old", Expiry);
    Read.FromJSON(Case.Text);
    EXPECT_EQ(Read.Description, Case.Description) << Case.Text;
    EXPECT_NEAR(Read.Expiry, Case.Expiry, 1e-9) << Case.Text;
  }
}

TEST(TIdentitiesHelperTest, RoundTripsAnArray) {
  const TIdentities Identities = {Identity("A", EncodeDateTime(2030, 6, 1, 12, 0, 0, 0)),
                                  Identity("B")};
  const std::string Text = TIdentitiesHelper::ToJSON(Identities);
  EXPECT_EQ(Text, "[" + Identities[0].ToJSON() + "," + Identities[1].ToJSON() + "]");
  TIdentities Read = {Identity("existing")};
  TIdentitiesHelper::FromJSON(Read, Text);
  TIdentitiesHelper::FromJSONValue(Read, TJSON::object());
  TIdentitiesHelper::FromJSON(Read, "nonsense");
  ASSERT_EQ(Read.size(), 3u);
  EXPECT_EQ(Read[1].Description, "A");
  EXPECT_NEAR(Read[1].Expiry, Identities[0].Expiry, 1e-9);
  EXPECT_EQ(Read[2].Expiry, 0);
}

TEST(TIdentitiesHelperTest, ToTextQuotesEachDescription) {
  struct TCase {
    TIdentities Identities;
    std::string Separator;
    std::string Expected;
  };
  const std::vector<TCase> cCases = {
      {{}, ", ", ""},
      {{Identity("One")}, ", ", "\"One\""},
      {{Identity("One"), Identity("Two")}, ", ", "\"One\", \"Two\""},
      {{Identity("Say \"hi\""), Identity("")}, "\n", "\"Say \"\"hi\"\"\"\n\"\""},
  };
  for (const TCase& Case : cCases)
    EXPECT_EQ(TIdentitiesHelper::ToText(Case.Identities, Case.Separator), Case.Expected);
}

// TALToolInfo, TProvider

TEST(TALToolInfoTest, IsPackageLooksAtTheCaseSensitiveEnding) {
  const std::vector<std::pair<std::string, bool>> cCases = {
      {"/a/Installer.pkg", true},
      {"/a/Installer.PKG", false},
      {"/a/App.pkg.zip", false},
      {"/a/App.app", false},
      {"", false},
  };
  for (const auto& [Target, Expected] : cCases) {
    TALToolInfo Job;
    Job.Target = Target;
    EXPECT_EQ(Job.IsPackage(), Expected) << Target;
  }
}

TEST(TProviderTest, DisplayValueNamesTheShortNameInParentheses) {
  TProvider Provider{"Example Corp", "69a6de7f-0000", "EXAMPLE1", "ABCDE12345", "k"};
  EXPECT_EQ(Provider.DisplayValue(), "Example Corp (EXAMPLE1)");
}

// TTargetInfo

TEST(TTargetInfoTest, WritesLowerCaseMembersInOrder) {
  TTargetInfo Target = TTargetInfo::Create("MacBook", "Project.ipa");
  EXPECT_EQ(Target.User, "");
  Target.User = "dev";
  Target.DeviceID = "iPhone_0123ABC";
  Target.BuildKind = 2;
  EXPECT_EQ(Target.ToJSON(), "{\"user\":\"dev\",\"profile\":\"MacBook\",\"filename\":"
                             "\"Project.ipa\",\"deviceid\":\"iPhone_0123ABC\",\"buildkind\":2}");
  TTargetInfo Copy;
  Copy.FromJSON(Target.ToJSON());
  EXPECT_EQ(Copy.ToJSON(), Target.ToJSON());
}

TEST(TTargetInfoTest, MissingMembersReadAsEmptyAndBuildKindNeedsAnInteger) {
  struct TCase {
    std::string Text;
    int BuildKind;
  };
  const std::vector<TCase> cCases = {
      {R"({"user":"dev"})", 0},
      {R"({"user":"dev","buildkind":1})", 1},
      {R"({"user":"dev","buildkind":-3})", -3},
      {R"({"user":"dev","buildkind":"2"})", 0},
      {R"({"user":"dev","buildkind":2.5})", 0},
      {R"({"user":"dev","buildkind":true})", 0},
      {R"({"user":"dev","buildkind":5000000000})", 0},
  };
  for (const TCase& Case : cCases) {
    TTargetInfo Target = TTargetInfo::Create("old profile", "old file");
    Target.DeviceID = "old device";
    Target.BuildKind = 7;
    Target.FromJSONValue(TJSON::parse(Case.Text));
    EXPECT_EQ(Target.User, "dev") << Case.Text;
    EXPECT_EQ(Target.Profile, "") << Case.Text;
    EXPECT_EQ(Target.FileName, "") << Case.Text;
    EXPECT_EQ(Target.DeviceID, "") << Case.Text;
    EXPECT_EQ(Target.BuildKind, Case.BuildKind) << Case.Text;
  }
}

// TSDK, TXcodeInfo, TSDKInfo

TEST(TSDKInfoTest, WritesXcodeThenTheSDKs) {
  TSDKInfo Info;
  Info.Xcode = {"15.2", "15C500b"};
  Info.SDKs = {{"iphoneos17.2", "/X/iPhoneOS17.2.sdk", "21C52", "17.2", false},
               {"iphonesimulator17.2", "/X/iPhoneSimulator17.2.sdk", "21C52", "17.2", true}};
  EXPECT_EQ(Info.ToJSON(),
            "{\"Xcode\":{\"Version\":\"15.2\",\"Build\":\"15C500b\"},\"SDKs\":["
            "{\"Name\":\"iphoneos17.2\",\"Path\":\"/X/iPhoneOS17.2.sdk\",\"Build\":\"21C52\","
            "\"Version\":\"17.2\",\"IsSimulator\":false},"
            "{\"Name\":\"iphonesimulator17.2\",\"Path\":\"/X/iPhoneSimulator17.2.sdk\","
            "\"Build\":\"21C52\",\"Version\":\"17.2\",\"IsSimulator\":true}]}");
  EXPECT_EQ(TSDKInfo().ToJSON(), "{\"Xcode\":{\"Version\":\"\",\"Build\":\"\"},\"SDKs\":[]}");

  TSDKInfo Copy;
  Copy.FromJSON(Info.ToJSON());
  EXPECT_EQ(Copy.ToJSON(), Info.ToJSON());
}

TEST(TSDKInfoTest, ReadingKeepsAnAbsentXcodeAndAppendsSDKs) {
  TSDKInfo Info;
  Info.Xcode = {"15.2", "15C500b"};
  Info.SDKs = {TSDK::Create(TJSON::parse(R"({"Name":"macosx14.2","IsSimulator":true})"))};
  Info.FromJSONValue(TJSON::parse(R"({"SDKs":[{"Name":"iphoneos17.2"}]})"));
  Info.FromJSONValue(TJSON::parse(R"({"SDKs":{"Name":"not an array"}})"));
  EXPECT_EQ(Info.Xcode.Version, "15.2");
  ASSERT_EQ(Info.SDKs.size(), 2u);
  EXPECT_EQ(Info.SDKs[0].Name, "macosx14.2");
  EXPECT_TRUE(Info.SDKs[0].IsSimulator);
  EXPECT_EQ(Info.SDKs[1].Name, "iphoneos17.2");
  EXPECT_EQ(Info.SDKs[1].Path, "");
  EXPECT_FALSE(Info.SDKs[1].IsSimulator);

  Info.FromJSONValue(TJSON::parse(R"({"Xcode":{"Build":"16A1"}})"));
  EXPECT_EQ(Info.Xcode.Version, "");
  EXPECT_EQ(Info.Xcode.Build, "16A1");
}
