// The three kinds of credentials of the notary service and App Store Connect: the API key's
// checks and its private folder, the app-specific password in the secret store, and what the
// tools and the log see of each.
#include "OV.LogText.h"
#include "OV.RunProcess.h"
#include "Tavro.ALTool.h"
#include "Tavro.ApiKey.h"
#include "Tavro.Config.h"
#include "Tavro.Credentials.h"
#include "Tavro.Logger.h"
#include "Tavro.SecretStore.h"
#include "Tavro.Test.ApiKey.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.ToolRunner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TFakeTools;
using Tavro::Test::TScopedEnv;
using Tavro::Test::TTempHome;
using Tavro::Test::TTestApiKey;
using Tavro::Test::WriteFile;
using Args = std::vector<std::string>;

namespace {

constexpr const char* cPassword = "abcd-efgh-ijkl-mnop";
constexpr const char* cMasked = "*******************";
constexpr const char* cAppleID = "dev@example.com";

bool AnyContains(const Args& AArgs, const std::string& APart) {
  return std::any_of(AArgs.begin(), AArgs.end(), [&](const std::string& AArg) {
    return AArg.find(APart) != std::string::npos;
  });
}

// The key folders of the temporary folder.
std::vector<std::string> KeyFolders(const std::string& ATemp) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(ATemp))
    if (Entry.path().filename().string().rfind(TApiKeyFolder::cNamePrefix, 0) == 0)
      Names.push_back(Entry.path().string());
  return Names;
}

class TCredentialsTest : public testing::Test {
protected:
  TTempHome Home;
  TFakeTools Tools;
  std::string Temp = Home.Path() + "/tmp";
  std::string Work = Home.Path() + "/work";
  std::unique_ptr<TScopedEnv> TempEnv;
  std::unique_ptr<TScopedEnv> PathEnv;
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
  std::string KeyPath;

  void SetUp() override {
    fs::create_directories(Temp);
    fs::create_directories(Work);
    TempEnv = std::make_unique<TScopedEnv>("TMPDIR", Temp);
    // secret-tool is found on PATH: the fakes' folder first, and nothing else of the host's.
    PathEnv = std::make_unique<TScopedEnv>("PATH", Tools.BinFolder() + ":/usr/bin:/bin");
    fs::create_directories(Tools.BinFolder());
    KeyPath = TTestApiKey::Write(Home.Path() + "/keys");
    TLogger::AddListener(Log);
  }
  void TearDown() override { TLogger::RemoveListener(Log); }

  TApiKey Key() const { return {TTestApiKey::cKeyID, TTestApiKey::cIssuerID, KeyPath}; }

  TALToolInfo AppleIDJob(const std::string& AFileName) const {
    TALToolInfo Info;
    Info.AppleID = cAppleID;
    Info.Password = cPassword;
    Info.Provider = "TEAM123";
    Info.BundleID = "com.example.app";
    Info.CertName = "Developer ID Application: Jane Doe (TEAM123)";
    Info.Target = Work + "/" + AFileName;
    Info.AppType = "osx";
    return Info;
  }

  TALToolInfo KeyJob(const std::string& AFileName) const {
    TALToolInfo Info = AppleIDJob(AFileName);
    Info.AppleID.clear();
    Info.Password.clear();
    Info.Provider.clear();
    TCredentials::UseApiKey(Key(), Info);
    return Info;
  }

  void WriteOptions(const std::string& AText) {
    Tavro::Test::WriteOwnerOnlyFile(Home.Documents() + "/options.json", AText);
    TTavroConfig::ResetCurrent();
  }

  // A fake notarytool that accepts at once.
  Tavro::Test::TFakeTool& AcceptingXcrun() {
    auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
    Xcrun.When("notarytool --help").Answer("usage");
    Xcrun.When("notarytool submit *").Answer("  id: abc-1\n");
    Xcrun.When("notarytool info *").Answer("status: Accepted\n");
    Xcrun.When("notarytool history *").Answer("No submission history.\n");
    Xcrun.When("altool *").Answer("No errors uploading\n");
    Tools.Tool("/usr/bin/productsign").Answer({.Files = {{.Arg = -1, .Content = "signed"}}});
    return Xcrun;
  }

  void ExpectLogHoldsNone(const std::vector<std::string>& ASecrets) {
    for (const auto& Line : Log->Lines())
      for (const auto& Secret : ASecrets)
        EXPECT_EQ(Line.find(Secret), std::string::npos) << Line;
  }
};

// The key's file

struct TKeyCase {
  std::string Name;
  // Changes the key or its file before the check.
  std::function<void(TApiKey&)> Spoil;
  // A part of the problem reported.
  std::string Problem;
};

TEST_F(TCredentialsTest, KeyFileIsCheckedBeforeItIsUsed) {
  const std::string Keys = Home.Path() + "/keys";
  const std::vector<TKeyCase> Cases = {
      {"readable by others", [&](TApiKey& AKey) { ::chmod(AKey.Path.c_str(), 0644); },
       "can be read by other users; make it readable by you alone: chmod 600 \"" + KeyPath + "\""},
      {"readable by the group", [&](TApiKey& AKey) { ::chmod(AKey.Path.c_str(), 0640); },
       "chmod 600"},
      {"another key's file name",
       [&](TApiKey& AKey) { AKey.Path = TTestApiKey::Write(Keys, 0600, "AuthKey_ZZ99ZZ99ZZ.p8"); },
       "is named for the key ID ZZ99ZZ99ZZ, not AB12CD34EF"},
      {"no key inside",
       [&](TApiKey& AKey) {
         AKey.Path = Keys + "/notakey.p8";
         Tavro::Test::WriteOwnerOnlyFile(AKey.Path, "-----BEGIN CERTIFICATE-----\nMIIB\n");
       },
       "holds no PEM private key"},
      {"missing file", [&](TApiKey& AKey) { AKey.Path = Keys + "/AuthKey_AB12CD34EF.missing"; },
       "cannot be opened"},
      {"a folder", [&](TApiKey& AKey) { AKey.Path = Keys; }, "is no file"},
      {"no issuer", [](TApiKey& AKey) { AKey.IssuerID.clear(); }, "needs all three of its parts"},
      {"issuer no UUID", [](TApiKey& AKey) { AKey.IssuerID = "issuer"; }, "is no UUID"},
      {"ID with a space", [](TApiKey& AKey) { AKey.KeyID = "AB12 CD34"; }, "letters and digits"},
      {"ID too long", [](TApiKey& AKey) { AKey.KeyID = std::string(33, 'A'); }, "at most 32"},
      {"path with a line break", [](TApiKey& AKey) { AKey.Path += "\n"; }, "control character"},
      {"path too long", [](TApiKey& AKey) { AKey.Path = "/" + std::string(4096, 'k'); },
       "longer than 4096"},
  };
  std::string Problem;
  ASSERT_TRUE(TApiKeyFile::Check(Key(), Problem)) << Problem;
  // Any file name will do when it does not have the AuthKey_<id>.p8 form.
  ASSERT_TRUE(TApiKeyFile::Check(
      {TTestApiKey::cKeyID, TTestApiKey::cIssuerID, TTestApiKey::Write(Keys, 0600, "mine.p8")},
      Problem))
      << Problem;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    KeyPath = TTestApiKey::Write(Keys);
    TApiKey Spoilt = Key();
    Case.Spoil(Spoilt);
    Problem.clear();
    EXPECT_FALSE(TApiKeyFile::Check(Spoilt, Problem));
    EXPECT_NE(Problem.find(Case.Problem), std::string::npos) << Problem;
    EXPECT_EQ(Problem.find("PRIVATE KEY-----\n"), std::string::npos);
  }
}

// A key that cannot be used stops every job before any tool runs.
TEST_F(TCredentialsTest, AnUnusableKeyRunsNoTool) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = AcceptingXcrun();
  ::chmod(KeyPath.c_str(), 0644);
  std::string Output;
  EXPECT_EQ(TALTool().Notarize(KeyJob("App.pkg"), Output), TALTool::cStepFailed);
  EXPECT_NE(Output.find("chmod 600"), std::string::npos) << Output;
  EXPECT_EQ(TALTool::UploadApp(KeyJob("App.pkg"), Output), TALTool::cStepFailed);
  EXPECT_NE(Output.find("chmod 600"), std::string::npos) << Output;
  std::vector<TProvider> Providers;
  EXPECT_EQ(TALTool::GetProviders(KeyJob(""), 3, Providers, Output), TALTool::cStepFailed);
  EXPECT_EQ(TALTool::CheckCredentials(KeyJob(""), Output), TALTool::cStepFailed);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_EQ(Tools.Tool("/usr/bin/productsign").CallCount(), 0u);
  EXPECT_TRUE(KeyFolders(Temp).empty());
}

// The three kinds, as notarytool gets them.
TEST_F(TCredentialsTest, NotarytoolGetsEachKindOfCredentials) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = AcceptingXcrun();
  TALToolInfo Profile = AppleIDJob("App.pkg");
  Profile.KeychainProfile = "TavroNotary";
  struct TCase {
    std::string Name;
    TALToolInfo Info;
    Args Credentials;
  };
  const std::vector<TCase> Cases = {
      {"Apple ID",
       AppleIDJob("App.pkg"),
       {"--apple-id", cAppleID, "--password", cPassword, "--team-id", "TEAM123"}},
      {"keychain profile", Profile, {"--keychain-profile", "TavroNotary"}},
      {"API key",
       KeyJob("App.pkg"),
       {"--key", KeyPath, "--key-id", TTestApiKey::cKeyID, "--issuer", TTestApiKey::cIssuerID}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Before = Xcrun.CallCount();
    std::string Output;
    ASSERT_EQ(TALTool().Notarize(Case.Info, Output), 0) << Output;
    ASSERT_EQ(TALTool::CheckCredentials(Case.Info, Output), 0) << Output;
    const auto Calls = Xcrun.Calls();
    ASSERT_EQ(Calls.size(), Before + 4);
    Args Submit = {"notarytool", "submit"};
    Submit.insert(Submit.end(), Case.Credentials.begin(), Case.Credentials.end());
    Submit.insert(Submit.end(), {"--no-progress", Work + "/App.pkg"});
    EXPECT_EQ(Calls[Before + 1].Args, Submit);
    Args Info = {"notarytool", "info"};
    Info.insert(Info.end(), Case.Credentials.begin(), Case.Credentials.end());
    Info.push_back("abc-1");
    EXPECT_EQ(Calls[Before + 2].Args, Info);
    Args History = {"notarytool", "history"};
    History.insert(History.end(), Case.Credentials.begin(), Case.Credentials.end());
    EXPECT_EQ(Calls[Before + 3].Args, History);
  }
  // The key reaches notarytool as its path, never as its content.
  for (const auto& Call : Xcrun.Calls())
    EXPECT_FALSE(AnyContains(Call.Args, "PRIVATE KEY"));
}

// altool reads the key from a private folder that holds that key alone, for that call alone.
TEST_F(TCredentialsTest, AltoolUploadsWithTheKeyOfAPrivateFolder) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("altool *")
      .Answer({.StdOut = "No errors uploading\n",
               .Shell = "stat -c '%a %n' \"$API_PRIVATE_KEYS_DIR\" \"$API_PRIVATE_KEYS_DIR\"/*; "
                        "cmp -s \"$API_PRIVATE_KEYS_DIR/AuthKey_AB12CD34EF.p8\" '" +
                        KeyPath + "' && echo same"});
  std::string Output;
  ASSERT_EQ(TALTool::UploadApp(KeyJob("App.pkg"), Output), 0) << Output;
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Args,
            (Args{"altool", "--upload-app", "--apiKey", TTestApiKey::cKeyID, "--apiIssuer",
                  TTestApiKey::cIssuerID, "-f", Work + "/App.pkg", "--type", "osx"}));
  const std::string Folder = Calls[0].Environment.at(TApiKeyFolder::cVariable);
  EXPECT_EQ(fs::path(Folder).parent_path(), fs::path(Temp));
  EXPECT_EQ(Calls[0].Environment.count(TALTool::cPasswordVariable), 0u);
  EXPECT_EQ(Output, "700 " + Folder + "\n600 " + Folder + "/AuthKey_AB12CD34EF.p8\nsame\n" +
                        "No errors uploading\n");
  EXPECT_FALSE(fs::exists(Folder));
  EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcrun altool --upload-app --apiKey \"" +
                            std::string(TTestApiKey::cKeyID) + "\" --apiIssuer \"" +
                            TTestApiKey::cIssuerID + "\" -f \"" + Work +
                            "/App.pkg\" --type \"osx\""));
}

// The folder goes whatever the end of the run: success, a failure, a tool killed, and, for a
// program that was itself killed, with the next folder made.
TEST_F(TCredentialsTest, TheKeyFolderGoesWhateverTheEnd) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("altool --upload-app *")
      .Answer("No errors uploading\n")
      .Answer("", 1, "*** Error: Unable to upload archive.\n")
      .Answer(Tavro::Test::TFakeAnswer{.Shell = "kill -9 $$"});
  std::vector<int> Results;
  for (int I = 0; I < 3; ++I) {
    std::string Output;
    Results.push_back(TALTool::UploadApp(KeyJob("App.pkg"), Output));
    EXPECT_TRUE(KeyFolders(Temp).empty()) << I;
  }
  EXPECT_EQ(Results, (std::vector<int>{0, 1, 137}));
  for (const auto& Call : Xcrun.Calls())
    EXPECT_FALSE(fs::exists(Call.Environment.at(TApiKeyFolder::cVariable)));
  // One left by a process that is gone (a killed program), one of a process that still runs.
  pid_t Gone = fork();
  if (Gone == 0)
    _exit(0);
  ASSERT_GT(Gone, 0);
  ASSERT_EQ(waitpid(Gone, nullptr, 0), Gone);
  const std::string Abandoned = Temp + "/tavro-apikey-" + std::to_string(Gone) + "-abcdef";
  const std::string Running = Temp + "/tavro-apikey-" + std::to_string(getppid()) + "-abcdef";
  WriteFile(Abandoned + "/AuthKey_AB12CD34EF.p8", "key");
  WriteFile(Running + "/AuthKey_AB12CD34EF.p8", "key");
  std::string Output;
  std::vector<TProvider> Providers;
  TALTool::GetProviders(KeyJob(""), 3, Providers, Output);
  EXPECT_EQ(Xcrun.Calls().back().Args[1], "--list-providers");
  EXPECT_FALSE(fs::exists(Abandoned));
  EXPECT_TRUE(fs::exists(Running));
}

// The upload's credentials as altool gets them: the password named, not given.
TEST_F(TCredentialsTest, AltoolNamesWhereThePasswordIs) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  TALToolInfo Keychain = AppleIDJob("App.pkg");
  Keychain.PasswordItem = "Tavro";
  std::string Output;
  ASSERT_EQ(TALTool::UploadApp(AppleIDJob("App.pkg"), Output), 0);
  ASSERT_EQ(TALTool::UploadApp(Keychain, Output), 0);
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Args,
            (Args{"altool", "--upload-app", "-u", cAppleID, "-p", TALTool::cPasswordArgument, "-f",
                  Work + "/App.pkg", "--type", "osx"}));
  EXPECT_EQ(Calls[0].Environment.at(TALTool::cPasswordVariable), cPassword);
  EXPECT_EQ(Calls[1].Args, (Args{"altool", "--upload-app", "-u", cAppleID, "-p", "@keychain:Tavro",
                                 "-f", Work + "/App.pkg", "--type", "osx"}));
  EXPECT_EQ(Calls[1].Environment.count(TALTool::cPasswordVariable), 0u);
}

// The secret store (the Secret Service here)

TEST_F(TCredentialsTest, SecretToolGetsTheSecretOnItsStandardInputOnly) {
  auto& SecretTool = Tools.Program("secret-tool");
  SecretTool.When("lookup *").Answer(std::string(cPassword));
  std::string Problem;
  ASSERT_TRUE(TSecretStore::Store(cAppleID, cPassword, Problem)) << Problem;
  std::string Secret;
  EXPECT_EQ(TSecretStore::Lookup(cAppleID, Secret, Problem), TSecretStore::TLookup::Found);
  EXPECT_EQ(Secret, cPassword);
  EXPECT_TRUE(TSecretStore::Forget(cAppleID, Problem)) << Problem;
  const auto Calls = SecretTool.Calls();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Args, (Args{"store", "--label=Tavro: dev@example.com", "service", "Tavro",
                                 "account", cAppleID}));
  EXPECT_EQ(Calls[0].Input, cPassword);
  EXPECT_EQ(Calls[1].Args, (Args{"lookup", "service", "Tavro", "account", cAppleID}));
  EXPECT_EQ(Calls[2].Args, (Args{"clear", "service", "Tavro", "account", cAppleID}));
  for (const auto& Call : Calls) {
    EXPECT_FALSE(AnyContains(Call.Args, cPassword));
    for (const auto& [Name, Value] : Call.Environment)
      EXPECT_EQ(Value.find(cPassword), std::string::npos) << Name;
  }
  // Secrets the tool could not take whole are refused before it runs.
  EXPECT_FALSE(TSecretStore::Store(cAppleID, "two\nlines", Problem));
  EXPECT_FALSE(TSecretStore::Store(cAppleID, std::string(1025, 'p'), Problem));
  EXPECT_EQ(SecretTool.CallCount(), 3u);
}

TEST_F(TCredentialsTest, SecretStoreWithoutSecretServiceIsUnreachable) {
  std::string Secret, Problem;
  // No secret-tool on PATH.
  EXPECT_EQ(TSecretStore::Lookup(cAppleID, Secret, Problem), TSecretStore::TLookup::Unreachable);
  EXPECT_FALSE(TSecretStore::Store(cAppleID, cPassword, Problem));
  // secret-tool without a Secret Service on the bus says why; a missing item says nothing.
  auto& SecretTool = Tools.Program("secret-tool");
  SecretTool.When("lookup * account nobody@example.com").Answer("", 1);
  SecretTool.Answer("", 1, "secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n");
  EXPECT_EQ(TSecretStore::Lookup("nobody@example.com", Secret, Problem),
            TSecretStore::TLookup::NotFound);
  EXPECT_EQ(TSecretStore::Lookup(cAppleID, Secret, Problem), TSecretStore::TLookup::Unreachable);
  EXPECT_NE(Problem.find("Cannot autolaunch D-Bus"), std::string::npos);
}

// Migration at start

TEST_F(TCredentialsTest, APasswordOfOptionsJsonMovesIntoTheStore) {
  auto& SecretTool = Tools.Program("secret-tool");
  WriteOptions("{\"appleIDDefault\":\"dev@example.com\",\"appSpecificPasswordDefault\":\"" +
               std::string(cPassword) +
               "\",\"port\":9001,\"providerDefault\":\"TEAM123\",\"notaryKeychainProfile\":\"\"}");
  const auto Before = TTavroConfig::GetCurrent();
  TCredentials::MigrateDefaultPassword();
  ASSERT_EQ(SecretTool.CallCount(), 1u);
  EXPECT_EQ(SecretTool.Calls()[0].Args[0], "store");
  EXPECT_EQ(SecretTool.Calls()[0].Input, cPassword);
  const std::string File = ReadFile(Home.Documents() + "/options.json");
  EXPECT_EQ(File.find(cPassword), std::string::npos) << File;
  EXPECT_NE(File.find("\"appSpecificPasswordDefault\":\"\""), std::string::npos);
  TTavroConfig::ResetCurrent();
  const auto After = TTavroConfig::GetCurrent();
  EXPECT_EQ(After->AppSpecificPasswordDefault, "");
  EXPECT_EQ(After->AppleIDDefault, cAppleID);
  EXPECT_EQ(After->Port, 9001);
  EXPECT_EQ(After->ProviderDefault, "TEAM123");
  EXPECT_EQ(After->NotarizationSleepTime, Before->NotarizationSleepTime);
  const auto Lines = Log->Lines();
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                       "The app-specific password of dev@example.com was moved from options.json "
                       "into the Secret Service"),
            1);
  ExpectLogHoldsNone({cPassword});
  // Nothing more to move the next time.
  TCredentials::MigrateDefaultPassword();
  EXPECT_EQ(SecretTool.CallCount(), 1u);
  // And the password is found where it went.
  SecretTool.When("lookup *").Answer(std::string(cPassword));
  std::string Item;
  EXPECT_EQ(TCredentials::DefaultPassword(*After, &Item), cPassword);
  EXPECT_EQ(Item, "") << "altool reads no Secret Service item itself";
}

TEST_F(TCredentialsTest, WithoutAStoreTheFileKeepsThePassword) {
  const std::string Text =
      "{\"appleIDDefault\":\"dev@example.com\",\"appSpecificPasswordDefault\":\"" +
      std::string(cPassword) + "\"}";
  WriteOptions(Text);
  TTavroConfig::GetCurrent();
  const std::string Written = ReadFile(Home.Documents() + "/options.json");
  TCredentials::MigrateDefaultPassword();
  EXPECT_EQ(ReadFile(Home.Documents() + "/options.json"), Written);
  EXPECT_EQ(TTavroConfig::GetCurrent()->AppSpecificPasswordDefault, cPassword);
  EXPECT_EQ(TCredentials::DefaultPassword(*TTavroConfig::GetCurrent()), cPassword);
  std::string Note, Problem;
  ASSERT_TRUE(TCredentials::StoreDefaultPassword("other@example.com", "pppp-qqqq-rrrr-ssss", Note,
                                                 Problem));
  EXPECT_NE(Note.find("stays in options.json"), std::string::npos) << Note;
  EXPECT_NE(Note.find("libsecret-tools"), std::string::npos) << Note;
  EXPECT_EQ(TTavroConfig::GetCurrent()->AppSpecificPasswordDefault, "pppp-qqqq-rrrr-ssss");
  EXPECT_EQ(TTavroConfig::GetCurrent()->AppleIDDefault, "other@example.com");
}

// Masking follows ObscurePasswordsInMessages for every command line logged.
TEST_F(TCredentialsTest, CommandLinesAreMaskedAsTheSettingSays) {
  struct TCase {
    std::string Options;
    bool Masked;
  };
  const TCase Cases[] = {{"{\"obscurePasswordsInMessages\":false}", false},
                         {"{\"obscurePasswordsInMessages\":true}", true},
                         {"{}", true}};
  WriteFile(Work + "/App.pkg", "package");
  AcceptingXcrun();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Options);
    WriteOptions(Case.Options);
    Log->Clear();
    std::string Output;
    ASSERT_EQ(TALTool().Notarize(AppleIDJob("App.pkg"), Output), 0);
    TToolRunner::LogCmd("/usr/bin/xcrun", "altool -p \"" + std::string(cPassword) + "\"");
    const std::string Shown = Case.Masked ? cMasked : cPassword;
    EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcrun notarytool submit --apple-id "
                              "\"dev@example.com\" --password \"" +
                              Shown + "\" --team-id \"TEAM123\" --no-progress \"" + Work +
                              "/App.pkg\""));
    EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcrun altool -p \"" + Shown + "\""));
    // The name of a variable is no secret and stays as it is either way.
    ASSERT_EQ(TALTool::UploadApp(AppleIDJob("App.pkg"), Output), 0);
    EXPECT_TRUE(Log->Contains("Executing: /usr/bin/xcrun altool --upload-app -u "
                              "\"dev@example.com\" -p @env:TAVRO_ALTOOL_PASSWORD -f \"" +
                              Work + "/App.pkg\" --type \"osx\""));
  }
}

// No secret in any argument vector of a tool that could read it elsewhere, in any log line, in
// any output handed back.
TEST_F(TCredentialsTest, NoSecretInArgumentsLogOrAnswers) {
  WriteFile(Work + "/App.pkg", "package");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  // A tool that repeats the password it was given in its report.
  const std::string Echo = "echo \"bad password $TAVRO_ALTOOL_PASSWORD\"";
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: abc-1\n");
  Xcrun.When("notarytool info *").Answer("status: Invalid\n");
  Xcrun.When("notarytool log *")
      .Answer("{\"issues\":[{\"message\":\"The binary is not signed.\"}]}");
  Xcrun.When("notarytool history *")
      .Answer("", 1, "Error: HTTP status code: 401. " + std::string(cPassword) + "\n");
  Xcrun.When("altool *").Answer(Tavro::Test::TFakeAnswer{.ExitCode = 1, .Shell = Echo});
  Tools.Tool("/usr/bin/productsign").Answer({.Files = {{.Arg = -1, .Content = "signed"}}});
  const std::string PEM = ReadFile(KeyPath);
  const std::string KeyBody = PEM.substr(28, 40);
  struct TPath {
    std::string Name;
    std::function<std::string()> Run;
  };
  const TALToolInfo AppleID = AppleIDJob("App.pkg");
  const TALToolInfo WithKey = KeyJob("App.pkg");
  const std::vector<TPath> Paths = {
      {"notarize, Apple ID",
       [&] {
         std::string O;
         TALTool().Notarize(AppleID, O);
         return O;
       }},
      {"notarize, API key",
       [&] {
         std::string O;
         TALTool().Notarize(WithKey, O);
         return O;
       }},
      {"upload, Apple ID",
       [&] {
         std::string O;
         TALTool::UploadApp(AppleID, O);
         return O;
       }},
      {"upload, API key",
       [&] {
         std::string O;
         TALTool::UploadApp(WithKey, O);
         return O;
       }},
      {"providers, Apple ID",
       [&] {
         std::vector<TProvider> P;
         std::string O;
         TALTool::GetProviders(AppleID, 3, P, O);
         return O;
       }},
      {"providers, API key",
       [&] {
         std::vector<TProvider> P;
         std::string O;
         TALTool::GetProviders(WithKey, 3, P, O);
         return O;
       }},
      {"check, Apple ID",
       [&] {
         std::string O;
         TALTool::CheckCredentials(AppleID, O);
         return O;
       }},
      {"check, API key",
       [&] {
         std::string O;
         TALTool::CheckCredentials(WithKey, O);
         return O;
       }},
  };
  for (const auto& Path : Paths) {
    SCOPED_TRACE(Path.Name);
    const std::string Output = Path.Run();
    // What callers hand on masks the job's password itself (the endpoint and the command line
    // do); the key never comes back at all.
    EXPECT_EQ(Output.find(KeyBody), std::string::npos) << Output;
  }
  ExpectLogHoldsNone({cPassword, KeyBody});
  for (const auto& Call : Xcrun.Calls()) {
    EXPECT_FALSE(AnyContains(Call.Args, KeyBody));
    EXPECT_FALSE(AnyContains(Call.Args, "PRIVATE KEY"));
    // notarytool has no other way to take a password; every other tool gets none in its argv.
    if (Call.Args[0] == "altool") {
      EXPECT_FALSE(AnyContains(Call.Args, cPassword));
    }
    for (const auto& [Name, Value] : Call.Environment)
      EXPECT_EQ(Value.find(KeyBody), std::string::npos) << Name;
  }
  EXPECT_TRUE(KeyFolders(Temp).empty());
}

TEST(TCredentialsVerdict, ValidRefusedOrTheToolsReason) {
  EXPECT_EQ(TCredentials::Verdict(0, "No submission history.\n"), "valid");
  EXPECT_EQ(TCredentials::Verdict(69, "Error: HTTP status code: 401. Unable to authenticate.\n"),
            "refused (401)");
  EXPECT_EQ(TCredentials::Verdict(1, "Error: No Keychain password item found for profile: x\n\n"),
            "Error: No Keychain password item found for profile: x");
  EXPECT_EQ(TCredentials::Verdict(3, ""), "notarytool ended with exit code 3");
}

} // namespace
