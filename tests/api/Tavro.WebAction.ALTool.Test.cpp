#include "Tavro.ApiKey.h"
#include "Tavro.Config.h"
#include "Tavro.Test.ApiKey.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.ALTool.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Tavro::Test::TLogCapture;
using Tavro::Test::WriteFile;
using Args = std::vector<std::string>;

namespace {

constexpr const char* cConfiguredPassword = "cfgp-assw-ord0-0000";
constexpr const char* cGivenPassword = "give-npas-swor-d111";
constexpr const char* cMasked = "*******************";

void RegisterRoutes() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    Tavro::TTavroWeb::Configure();
    Tavro::TWebActionALToolConfig::Configure();
    Tavro::Test::CaptureApplicationLog();
  });
}

class TUploadTest : public Tavro::Test::TListenerTest {
protected:
  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";

  void SetUp() override {
    RegisterRoutes();
    WriteFile(
        Home.Documents() + "/options.json",
        std::string("{\"appleIDDefault\":\"cfg@example.com\",\"appSpecificPasswordDefault\":\"") +
            cConfiguredPassword + "\"}");
    WriteFile(Scratch + "/Game.IPA", "ipa");
    WriteFile(Scratch + "/Mac.App/Contents/Info.plist", "<plist/>");
    StartListener();
  }

  std::string Post(const std::string& ABody) {
    const auto Response = Client->Post("/altool/uploadipa", ABody, "application/json");
    if (!Response)
      return "no answer";
    EXPECT_EQ(Response->status, 200);
    EXPECT_EQ(Response->get_header_value("Content-Type"), "application/json");
    return Response->body;
  }

  static std::string Body(const std::string& AFileName, const std::string& AExtra = "") {
    return "{\"user\":\"dev\",\"profile\":\"MyMac\",\"filename\":\"" + AFileName + "\"" + AExtra +
           "}";
  }

  void ExpectNoPasswordLogged() {
    for (const auto& Line : TLogCapture::Instance().Lines()) {
      EXPECT_EQ(Line.find(cConfiguredPassword), std::string::npos) << Line;
      EXPECT_EQ(Line.find(cGivenPassword), std::string::npos) << Line;
    }
  }
};

struct TUploadCase {
  std::string Name;
  std::string Body;
  std::string AppleID;
  std::string Password;
  std::string File;
  std::string Type;
};

TEST_F(TUploadTest, UploadsWithRequestOrConfiguredCredentials) {
  const TUploadCase Cases[] = {
      {"configured defaults", Body("Game.IPA"), "cfg@example.com", cConfiguredPassword, "Game.IPA",
       "ios"},
      {"given credentials",
       Body("Game.IPA",
            std::string(",\"appleid\":\"me@example.com\",\"password\":\"") + cGivenPassword + "\""),
       "me@example.com", cGivenPassword, "Game.IPA", "ios"},
      {"empty members fall back", Body("Game.IPA", ",\"appleid\":\"\",\"password\":\"\""),
       "cfg@example.com", cConfiguredPassword, "Game.IPA", "ios"},
      {"app bundle", Body("Mac.App"), "cfg@example.com", cConfiguredPassword, "Mac.App", "osx"},
      {"quoted file name", Body("\\\"Mac.App\\\""), "cfg@example.com", cConfiguredPassword,
       "Mac.App", "osx"},
      {"neither ending is not checked", Body("Notes.txt"), "cfg@example.com", cConfiguredPassword,
       "Notes.txt", "ios"},
  };
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun").Answer("No errors uploading\n");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Before = Xcrun.CallCount();
    EXPECT_EQ(Post(Case.Body), "{\"StatusCode\":0,\"StatusText\":\"\"}");
    ASSERT_EQ(Xcrun.CallCount(), Before + 1);
    const auto Call = Xcrun.Calls().back();
    // The password reaches altool through its environment, never on its command line.
    EXPECT_EQ(Call.Args, (Args{"altool", "--upload-app", "-u", Case.AppleID, "-p",
                               "@env:TAVRO_ALTOOL_PASSWORD", "-f", Scratch + "/" + Case.File,
                               "--type", Case.Type}));
    EXPECT_EQ(Call.Environment.at("TAVRO_ALTOOL_PASSWORD"), Case.Password);
  }
  ExpectNoPasswordLogged();
}

// A request without an Apple ID uploads with the API key of the settings; one with an Apple ID
// with the request's credentials, as before.
TEST_F(TUploadTest, UploadsWithTheConfiguredApiKeyWhenTheRequestNamesNoAppleID) {
  using Tavro::Test::TTestApiKey;
  const std::string Temp = Home.Path() + "/tmp";
  fs::create_directories(Temp);
  Tavro::Test::TScopedEnv TempEnv("TMPDIR", Temp);
  const std::string Key = TTestApiKey::Write(Home.Path() + "/keys");
  Tavro::Test::WriteOwnerOnlyFile(
      Home.Documents() + "/options.json",
      std::string("{\"appleIDDefault\":\"cfg@example.com\",\"appSpecificPasswordDefault\":\"") +
          cConfiguredPassword + "\",\"apiKeyID\":\"" + TTestApiKey::cKeyID +
          "\",\"apiIssuerID\":\"" + TTestApiKey::cIssuerID + "\",\"apiKeyPath\":\"" + Key + "\"}");
  Tavro::TTavroConfig::ResetCurrent();
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun").Answer("No errors uploading\n");
  for (const std::string& Extra :
       {std::string(), ",\"appleid\":\"\",\"password\":\"" + std::string(cGivenPassword) + "\""}) {
    SCOPED_TRACE(Extra);
    EXPECT_EQ(Post(Body("Game.IPA", Extra)), "{\"StatusCode\":0,\"StatusText\":\"\"}");
    const auto Call = Xcrun.Calls().back();
    EXPECT_EQ(Call.Args,
              (Args{"altool", "--upload-app", "--apiKey", TTestApiKey::cKeyID, "--apiIssuer",
                    TTestApiKey::cIssuerID, "-f", Scratch + "/Game.IPA", "--type", "ios"}));
    EXPECT_EQ(Call.Environment.count("TAVRO_ALTOOL_PASSWORD"), 0u);
    ASSERT_EQ(Call.Environment.count(Tavro::TApiKeyFolder::cVariable), 1u);
    EXPECT_FALSE(fs::exists(Call.Environment.at(Tavro::TApiKeyFolder::cVariable)));
  }
  EXPECT_EQ(Post(Body("Game.IPA", std::string(",\"appleid\":\"me@example.com\",\"password\":\"") +
                                      cGivenPassword + "\"")),
            "{\"StatusCode\":0,\"StatusText\":\"\"}");
  EXPECT_EQ(Xcrun.Calls().back().Args.at(3), "me@example.com");
  EXPECT_EQ(Xcrun.Calls().back().Environment.at("TAVRO_ALTOOL_PASSWORD"), cGivenPassword);
  // A key others can read is refused with the fix, and nothing runs.
  ::chmod(Key.c_str(), 0644);
  const size_t Before = Xcrun.CallCount();
  const std::string Refused = Post(Body("Game.IPA"));
  EXPECT_EQ(Refused.rfind("{\"StatusCode\":902,\"StatusText\":\"-1: The API key file ", 0), 0u)
      << Refused;
  EXPECT_NE(Refused.find("chmod 600"), std::string::npos) << Refused;
  EXPECT_EQ(Refused.find("PRIVATE KEY"), std::string::npos) << Refused;
  EXPECT_EQ(Xcrun.CallCount(), Before);
  ExpectNoPasswordLogged();
}

// Where options.json no longer holds the password, it comes from the secret store.
TEST_F(TUploadTest, UploadsWithThePasswordOfTheSecretStore) {
  WriteFile(Home.Documents() + "/options.json", "{\"appleIDDefault\":\"cfg@example.com\"}");
  Tavro::TTavroConfig::ResetCurrent();
  fs::create_directories(Tools.BinFolder());
  Tavro::Test::TScopedEnv Path("PATH", Tools.BinFolder() + ":/usr/bin:/bin");
  auto& SecretTool = Tools.Program("secret-tool").Answer(std::string(cConfiguredPassword));
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun")
                    .Answer("", 1, std::string("Sign in failed for ") + cConfiguredPassword + "\n");
  EXPECT_EQ(Post(Body("Game.IPA")),
            std::string("{\"StatusCode\":902,\"StatusText\":\"1: Sign in failed for ") + cMasked +
                "\\n\"}");
  ASSERT_EQ(SecretTool.CallCount(), 1u);
  EXPECT_EQ(SecretTool.Calls()[0].Args,
            (Args{"lookup", "service", "Tavro", "account", "cfg@example.com"}));
  ASSERT_EQ(Xcrun.CallCount(), 1u);
  EXPECT_EQ(Xcrun.Calls()[0].Environment.at("TAVRO_ALTOOL_PASSWORD"), cConfiguredPassword);
  ExpectNoPasswordLogged();
}

TEST_F(TUploadTest, MissingAppAnswers901WithoutRunningATool) {
  fs::create_directories(Scratch + "/Folder.ipa");
  WriteFile(Scratch + "/File.app", "not a bundle");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  for (const std::string Name : {"Missing.ipa", "Missing.app", "Folder.ipa", "File.app"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Post(Body(Name)), "{\"StatusCode\":901,\"StatusText\":\"" + Scratch + "/" + Name +
                                    " does not exist\"}");
  }
  // A reference that leaves the scratch folder is refused before anything is looked at.
  WriteFile(Home.Path() + "/PAServer/scratch-dir/Secret.ipa", "ipa");
  const std::string Refused = Post(Body("../Secret.ipa"));
  EXPECT_EQ(Refused.rfind("{\"StatusCode\":901,\"StatusText\":\"Refused app reference (user "
                          "\\\"dev\\\", profile \\\"MyMac\\\", filename \\\"../Secret.ipa\\\")",
                          0),
            0u)
      << Refused;
  EXPECT_EQ(Xcrun.CallCount(), 0u);
}

TEST_F(TUploadTest, FailedUploadAnswers902WithoutThePassword) {
  Tools.Tool("/usr/bin/xcrun")
      .Answer("", 1,
              std::string("Error: cannot sign in with password ") + cConfiguredPassword + "\n");
  EXPECT_EQ(Post(Body("Game.IPA")),
            std::string("{\"StatusCode\":902,\"StatusText\":\"1: Error: cannot sign in with "
                        "password ") +
                cMasked + "\\n\"}");
  EXPECT_TRUE(TLogCapture::Instance().Contains(
      std::string("Upload App failed with exit code: 1 - Error: cannot sign in with password ") +
      cMasked + "\\n"));
  ExpectNoPasswordLogged();
}

// altool may exit with 0 whatever happened: its report decides, and its error lines are the
// reason the IDE is given.
TEST_F(TUploadTest, TheReportOfAltoolDecidesWhateverItsExitStatus) {
  const std::string Rule = "==========================================\n";
  const std::string Running = "Running altool at path '/Applications/Xcode.app/Contents/"
                              "SharedFrameworks/ContentDelivery.framework/Resources/altool'...\n";
  const struct {
    std::string Name;
    Tavro::Test::TFakeAnswer Answer;
    std::string Expected;
  } Cases[] = {
      {"error line alone, with the password in it",
       {.StdOut = "Running altool...\n",
        .StdErr = std::string("ERROR: Failed to determine the appleID from bundleID "
                              "com.example.game for ") +
                  cConfiguredPassword + "\n"},
       std::string("{\"StatusCode\":902,\"StatusText\":\"1: ERROR: Failed to determine the "
                   "appleID from bundleID com.example.game for ") +
           cMasked + "\"}"},
      {"failure banner of Xcode 26",
       {.StdErr = Running +
                  "2026-04-07 11:22:31.570 ERROR: [ContentDelivery.Uploader.600003E0C1E0] "
                  "Validation failed (409) The bundle version must be higher than the previously "
                  "uploaded version: '42'.\n2026-04-07 11:22:31.572  INFO: [altool.10556ECA0] "
                  "Done\n" +
                  Rule + "UPLOAD FAILED with 1 error, 0 warnings, 0 messages\n" + Rule},
       "{\"StatusCode\":902,\"StatusText\":\"1: ERROR: [ContentDelivery.Uploader.600003E0C1E0] "
       "Validation failed (409) The bundle version must be higher than the previously uploaded "
       "version: '42'.\"}"},
      {"success banner beside a harmless error line",
       {.StdErr = Running +
                  "2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] Could not read the defaults "
                  "file.\n" +
                  Rule + "UPLOAD SUCCEEDED with no errors\n" + Rule + "Delivery UUID: 7d3c-19\n"},
       "{\"StatusCode\":0,\"StatusText\":\"\"}"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Tools.Tool("/usr/bin/xcrun").Answer(Case.Answer);
    EXPECT_EQ(Post(Body("Game.IPA")), Case.Expected);
  }
  ExpectNoPasswordLogged();
}

TEST_F(TUploadTest, DryRunAnswers902WithTheCommandWithoutThePassword) {
  WriteFile(Home.Documents() + "/debug.json", "{\"DryRun\":[\"UploadApp\"]}");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  EXPECT_EQ(Post(Body("Game.IPA")),
            "{\"StatusCode\":902,\"StatusText\":\"-2147483647: Dry Run - Command: /usr/bin/xcrun "
            "altool --upload-app -u \\\"cfg@example.com\\\" -p @env:TAVRO_ALTOOL_PASSWORD -f "
            "\\\"" +
                Scratch + "/Game.IPA\\\" --type \\\"ios\\\"\"}");
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_TRUE(TLogCapture::Instance().Contains(
      "Executing: /usr/bin/xcrun altool --upload-app -u \"cfg@example.com\" -p "
      "@env:TAVRO_ALTOOL_PASSWORD -f \"" +
      Scratch + "/Game.IPA\" --type \"ios\""));
  ExpectNoPasswordLogged();
}

TEST_F(TUploadTest, OnlyPostIsRouted) {
  const auto Response = Client->Get("/altool/uploadipa");
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->status, 404);
  const auto Plain = Client->Post("/altool/uploadipa", Body("Game.IPA"), "text/plain");
  ASSERT_TRUE(Plain);
  EXPECT_EQ(Plain->status, 400);
}

TEST_F(TUploadTest, ReferencesWithControlCharactersOrLinksOutAreRefused) {
  WriteFile(Home.Path() + "/outside/Secret.ipa", "ipa");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  EXPECT_EQ(
      Post(Body("../../../outside/Secret.ipa\\u0000/../../scratch-dir/dev-MyMac/Game.IPA")),
      "{\"StatusCode\":901,\"StatusText\":\"Refused request member \\\"filename\\\": it holds "
      "a control character\"}");
  fs::create_symlink(Home.Path() + "/outside/Secret.ipa", Scratch + "/Linked.ipa");
  const std::string Linked = Post(Body("Linked.ipa"));
  EXPECT_EQ(Linked.rfind("{\"StatusCode\":901,\"StatusText\":\"Refused app reference", 0), 0u)
      << Linked;
  EXPECT_NE(Linked.find("symbolic link"), std::string::npos);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
}

} // namespace
