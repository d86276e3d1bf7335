#include "Tavro.WebAction.Profiles.h"

#include "OV.Base64.Helpers.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.RunProcess.h"
#include "Tavro.Identities.h"
#include "Tavro.Profiles.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

using OV::TJSON;
using Tavro::Test::TFixtureKind;
using Tavro::Test::TProfileFixture;

// The empty profile's JSON: what "/profiles/profile" answers when no profile fits.
const std::string cEmptyProfile =
    "{\"AppID\":\"\",\"BundleID\":\"\",\"CreationDate\":\"1899-12-30T00:00:00.000Z\","
    "\"Entitlements\":\"eJwDAAAAAAE=\",\"ExpiryDate\":\"1899-12-30T00:00:00.000Z\","
    "\"FileName\":\"\",\"TaskAllow\":false,\"Platforms\":[],\"ProfileName\":\"\",\"UUID\":\"\","
    "\"CertDescriptions\":[],\"ProvisionedDevices\":[]}";

void RegisterRoutes() {
  static std::once_flag Registered;
  std::call_once(Registered, [] {
    Tavro::TTavroWeb::Configure();
    Tavro::TWebActionProfilesConfig::Configure();
  });
}

class ProfileEndpointsTest : public Tavro::Test::TListenerTest {
protected:
  void SetUp() override {
    setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
    RegisterRoutes();
    StartListener();
  }
  void TearDown() override {
    TListenerTest::TearDown();
    unsetenv(OV::cToolRootVariable);
  }

  std::string Installed(const std::string& AName) const {
    return Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/" + AName;
  }
  void Install(const std::string& AName, TFixtureKind AKind, const std::string& ABundleID,
               const std::string& AProfileName) {
    TProfileFixture Fixture;
    Fixture.Kind = AKind;
    Fixture.BundleID = ABundleID;
    Fixture.Name = AProfileName;
    Tavro::Test::WriteProfile(Installed(AName), Fixture);
  }

  // The envelope of an answer, checked for the HTTP status and content type every answer has.
  TJSON Envelope(const httplib::Result& AResponse) {
    EXPECT_TRUE(AResponse);
    if (!AResponse)
      return TJSON();
    EXPECT_EQ(AResponse->status, 200);
    EXPECT_EQ(AResponse->get_header_value("Content-Type"), "application/json");
    LastBody = AResponse->body;
    return TJSON::parse(AResponse->body);
  }
  TJSON Get(const std::string& APath) { return Envelope(Client->Get(APath)); }
  TJSON Post(const std::string& APath, const std::string& ABody) {
    return Envelope(Client->Post(APath, ABody, "application/json"));
  }
  static std::string Ask(const std::string& ABundleId, int AKind) {
    return TJSON{{"bundleid", ABundleId}, {"profilekind", AKind}}.dump();
  }

  Tavro::Test::TTempHome Home;
  std::string LastBody;
};

TEST_F(ProfileEndpointsTest, ProfilesAreListedInScanningOrder) {
  Install("dev.mobileprovision", TFixtureKind::Development, "com.example.app", "Development");
  Install("adhoc.mobileprovision", TFixtureKind::AdHoc, "com.example.app", "Ad Hoc");
  Install("store.mobileprovision", TFixtureKind::AppStore, "com.example.app", "App Store");
  Install("wild.mobileprovision", TFixtureKind::Development, "*", "Wildcard");
  Install("mac.provisionprofile", TFixtureKind::Enterprise, "com.example.mac", "Enterprise");

  const TJSON Envelope = Get("/profiles/profiles");
  EXPECT_EQ(Envelope.at("StatusCode"), 0);
  const TJSON& Results = Envelope.at("Results");
  const Tavro::TProfiles Scan = Tavro::TProfilesFetcher::GetProfiles();
  ASSERT_EQ(Results.size(), Scan.size());
  ASSERT_EQ(Results.size(), 5u);
  for (size_t I = 0; I < Scan.size(); ++I)
    EXPECT_EQ(Results[I].at("FileName"), Scan[I].FileName);
  EXPECT_EQ(Results[4].at("ProfileName"), "Enterprise");

  for (const TJSON& Profile : Results) {
    std::vector<std::string> Keys;
    for (const auto& Member : Profile.items())
      Keys.push_back(Member.key());
    EXPECT_EQ(Keys, (std::vector<std::string>{"AppID", "BundleID", "CreationDate", "Entitlements",
                                              "ExpiryDate", "FileName", "TaskAllow", "Platforms",
                                              "ProfileName", "UUID", "CertDescriptions",
                                              "ProvisionedDevices"}));
    if (Profile.at("ProfileName") != "Development")
      continue;
    EXPECT_EQ(Profile.at("BundleID"), "com.example.app");
    EXPECT_EQ(Profile.at("TaskAllow"), true);
    EXPECT_EQ(Profile.at("CertDescriptions"),
              TJSON::array({Tavro::Test::DefaultCertificateName(TFixtureKind::Development)}));
    EXPECT_EQ(Profile.at("ProvisionedDevices").size(), 2u);
    const std::string Entitlements =
        OV::TBase64Helper::DecodeDecompress(Profile.at("Entitlements").get<std::string>());
    EXPECT_EQ(Entitlements.rfind("\t<key>application-identifier</key>\r\n", 0), 0u);
  }
}

// The listing is kept between requests: what it gives again must be the bytes a new one would
// be, and a change to a profile file must show in the next listing.
TEST_F(ProfileEndpointsTest, RepeatedListingsAreTheSameBytesUntilAProfileChanges) {
  Install("dev.mobileprovision", TFixtureKind::Development, "com.example.app", "Development");
  Install("store.mobileprovision", TFixtureKind::AppStore, "com.example.store", "App Store");
  const auto FreshAnswer = [] {
    return "{\"StatusCode\":0,\"Results\":" +
           Tavro::TProfilesHelper::ToJSON(Tavro::TProfilesFetcher::FetchSynch()) + "}";
  };
  const auto EntitlementsOf = [](const TJSON& AProfile) {
    return OV::TBase64Helper::DecodeDecompress(AProfile.at("Entitlements").get<std::string>());
  };

  Get("/profiles/profiles");
  const std::string First = LastBody;
  const TJSON Second = Get("/profiles/profiles");
  EXPECT_EQ(LastBody, First);
  EXPECT_EQ(LastBody, FreshAnswer());
  ASSERT_EQ(Second.at("Results").size(), 2u);
  EXPECT_NE(EntitlementsOf(Second.at("Results")[0]).find("ABCDE12345.com.example.app<"),
            std::string::npos);

  Install("dev.mobileprovision", TFixtureKind::Development, "com.example.changed", "Changed");
  const TJSON Changed = Get("/profiles/profiles");
  EXPECT_EQ(LastBody, FreshAnswer());
  ASSERT_EQ(Changed.at("Results").size(), 2u);
  EXPECT_EQ(Changed.at("Results")[0].at("ProfileName"), "Changed");
  const std::string Entitlements = EntitlementsOf(Changed.at("Results")[0]);
  EXPECT_NE(Entitlements.find("ABCDE12345.com.example.changed<"), std::string::npos);
  EXPECT_EQ(Entitlements.find("ABCDE12345.com.example.app<"), std::string::npos);
  Get("/profiles/profiles");
  EXPECT_EQ(LastBody, FreshAnswer());

  fs::remove(Installed("store.mobileprovision"));
  EXPECT_EQ(Get("/profiles/profiles").at("Results").size(), 1u);
  EXPECT_EQ(LastBody, FreshAnswer());
}

// A profile that could not be read is no profile: the list leaves it out (the log says so) rather
// than answer a record with no name and no dates, and the lookup does not take it. What stood in
// the way is tried again on the next request, so a mended fault shows at once.
TEST_F(ProfileEndpointsTest, ProfilesThatCannotBeReadAreLeftOutAndLogged) {
  Tavro::Test::CaptureApplicationLog();
  Tavro::Test::TLogCapture::Instance().Clear();
  Install("a.mobileprovision", TFixtureKind::AppStore, "com.example.app", "Good");
  Tavro::Test::WriteFile(Installed("b.mobileprovision"), "not a signed profile");
  const auto Names = [](const TJSON& AEnvelope) {
    std::vector<std::string> Listed;
    for (const TJSON& Profile : AEnvelope.at("Results"))
      Listed.push_back(Profile.at("ProfileName").get<std::string>());
    return Listed;
  };
  TJSON Envelope = Get("/profiles/profiles");
  EXPECT_EQ(Envelope.at("StatusCode"), 0);
  EXPECT_EQ(Names(Envelope), std::vector<std::string>{"Good"});
  EXPECT_TRUE(Tavro::Test::TLogCapture::Instance().Contains(
      "The profile " + Installed("b.mobileprovision") +
      " could not be read; it is left out of the profile lists"));
  EXPECT_EQ(Post("/profiles/profile", Ask("com.example.app", 0)).at("Results").at("FileName"),
            Installed("a.mobileprovision"));

  // The folder the decodings are written to is a file: nothing can be read.
  Tavro::TProfilesFetcher::ForgetDecodedProfiles();
  const std::string Temp = OV::TPathHelper::GetAppDocumentsPath() + "/Temp";
  fs::remove_all(Temp);
  Tavro::Test::WriteFile(Temp, "in the way");
  Envelope = Get("/profiles/profiles");
  EXPECT_EQ(Envelope.at("StatusCode"), 0);
  EXPECT_EQ(Envelope.at("Results"), TJSON::array());
  EXPECT_TRUE(Tavro::Test::TLogCapture::Instance().Contains(
      "The profile " + Installed("a.mobileprovision") +
      " cannot be decoded: the folder for decoded profiles " + Temp +
      " is not a folder; remove what is there. The profile is left out of the profile lists"));
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":[]}");
  Post("/profiles/profile", Ask("com.example.app", 0));
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":" + cEmptyProfile + "}");

  fs::remove(Temp);
  EXPECT_EQ(Names(Get("/profiles/profiles")), std::vector<std::string>{"Good"})
      << "the mended folder is used at the next request";
}

TEST_F(ProfileEndpointsTest, NoProfilesAndNoIdentitiesAreEmptyArrays) {
  Get("/profiles/profiles");
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":[]}");
  Get("/profiles/identities");
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":[]}");
}

TEST_F(ProfileEndpointsTest, ProfileFileComesBackAsCompressedText) {
  Install("store.mobileprovision", TFixtureKind::AppStore, "com.example.app", "App Store");
  const TJSON Envelope = Post("/profiles/profilefile", Ask("com.example.app", 0));
  EXPECT_EQ(Envelope.at("StatusCode"), 0);
  EXPECT_EQ(OV::TBase64Helper::DecodeDecompress(Envelope.at("Results").get<std::string>()),
            Tavro::Test::ReadFile(Installed("store.mobileprovision")));

  Post("/profiles/profilefile", Ask("com.example.app", 1));
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":\"\"}");
}

TEST_F(ProfileEndpointsTest, ProfileChoice) {
  Install("1.mobileprovision", TFixtureKind::Development, "com.example.*", "Wildcard");
  Install("2.provisionprofile", TFixtureKind::Development, "com.example.app", "Exact");
  Install("3.provisionprofile", TFixtureKind::Enterprise, "com.example.app", "Enterprise");
  struct TCase {
    std::string BundleId;
    int Kind;
    std::string Found;
  };
  const TCase Cases[] = {
      {"com.example.app", 2, "Wildcard"},
      {"com.example.other", 2, "Wildcard"},
      // Only the low eight bits name the kind.
      {"com.example.app", 2 + 256, "Wildcard"},
      {"com.example.app", 3, ""},
      {"com.example.app", 0, "Enterprise"},
      {"com.example.app", 1, ""},
      {"com.example.app", 7, ""},
      {"com.example.app", -1, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.BundleId + " " + std::to_string(Case.Kind));
    const TJSON Envelope = Post("/profiles/profile", Ask(Case.BundleId, Case.Kind));
    EXPECT_EQ(Envelope.at("StatusCode"), 0);
    if (Case.Found.empty())
      EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":" + cEmptyProfile + "}");
    else
      EXPECT_EQ(Envelope.at("Results").at("ProfileName"), Case.Found);
  }
}

TEST_F(ProfileEndpointsTest, MissingOrMistypedMembersAnswer422) {
  const std::string Bodies[] = {
      "{}",
      "{\"bundleid\":\"com.example.app\"}",
      "{\"profilekind\":2}",
      "{\"bundleid\":7,\"profilekind\":2}",
      "{\"bundleid\":null,\"profilekind\":2}",
      "{\"bundleid\":\"com.example.app\",\"profilekind\":\"2\"}",
      "{\"bundleid\":\"com.example.app\",\"profilekind\":2.5}",
      "{\"bundleid\":\"com.example.app\",\"profilekind\":true}",
      "{\"bundleid\":\"com.example.app\",\"profilekind\":null}",
      "[\"com.example.app\",2]",
      "\"com.example.app\"",
  };
  for (const std::string Path : {"/profiles/profile", "/profiles/profilefile"}) {
    for (const std::string& Body : Bodies) {
      SCOPED_TRACE(Path + " " + Body);
      Post(Path, Body);
      EXPECT_EQ(LastBody, "{\"StatusCode\":422,\"StatusText\":\"\"}");
    }
  }
}

TEST_F(ProfileEndpointsTest, OnlyTheRegisteredMethodsAreServed) {
  for (const auto& [Method, Path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/profiles/profile"},
                                                        {"GET", "/profiles/profilefile"},
                                                        {"POST", "/profiles/profiles"},
                                                        {"POST", "/profiles/identities"}}) {
    SCOPED_TRACE(Method + " " + Path);
    const auto Response =
        Method == "GET" ? Client->Get(Path) : Client->Post(Path, "{}", "application/json");
    ASSERT_TRUE(Response);
    EXPECT_EQ(Response->status, 404);
  }
}

TEST_F(ProfileEndpointsTest, NonASCIINamesAreSentAsEscapes) {
  TProfileFixture Fixture;
  Fixture.Name = "\xC3\x89quipe \xCE\x94 \xF0\x9F\x98\x80";
  Tavro::Test::WriteProfile(Installed("intl.mobileprovision"), Fixture);
  Get("/profiles/profiles");
  EXPECT_NE(LastBody.find("\"ProfileName\":\"\\u00C9quipe \\u0394 \\uD83D\\uDE00\""),
            std::string::npos);
  for (const char C : LastBody)
    EXPECT_LT(static_cast<unsigned char>(C), 128);
  const TJSON Envelope = TJSON::parse(LastBody);
  EXPECT_EQ(Envelope.at("Results")[0].at("ProfileName"), Fixture.Name);
}

TEST_F(ProfileEndpointsTest, IdentitiesWithDescriptionAndExpiry) {
  const std::string Folder = Tavro::TIdentitiesFetcher::GetIdentitiesPath();
  Tavro::Test::WritePKCS12(Folder + "/one.p12",
                           {"Developer ID Application: One (ABCDE12345)", "20300601120000Z"});
  Tavro::Test::WritePEM(Folder + "/two.pem",
                        {"Developer ID Installer: Two (ABCDE12345)", "20270105000000Z"}, true);
  Get("/profiles/identities");
  EXPECT_EQ(LastBody, "{\"StatusCode\":0,\"Results\":["
                      "{\"Description\":\"Developer ID Application: One (ABCDE12345)\","
                      "\"Expiry\":\"2030-06-01T12:00:00.000Z\"},"
                      "{\"Description\":\"Developer ID Installer: Two (ABCDE12345)\","
                      "\"Expiry\":\"2027-01-05T00:00:00.000Z\"}]}");
}

TEST_F(ProfileEndpointsTest, RoutesAreListed) {
  const auto Response = Client->Get("/info");
  ASSERT_TRUE(Response);
  EXPECT_NE(Response->body.find("<br/>/profiles/identities - GET<br/>/profiles/profile - POST"
                                "<br/>/profiles/profilefile - POST<br/>/profiles/profiles - GET"),
            std::string::npos)
      << Response->body;
}

} // namespace
