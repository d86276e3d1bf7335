#include "OV.DateUtils.h"
#include "OV.Json.h"
#include "OV.RunProcess.h"
#include "Tavro.Config.h"
#include "Tavro.Identities.h"
#include "Tavro.Profiles.h"
#include "Tavro.Test.ApiKey.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.Xcode.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.Profiles.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using OV::TJSON;
using Tavro::Test::ReadFile;
using Tavro::Test::TFakeAnswer;
using Tavro::Test::TFakeTool;
using Tavro::Test::TFakeTools;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;
using Tavro::Test::WriteOwnerOnlyFile;

namespace {

// Signing, zipping and a notary service that accepts the submission; xcrun is answered by its
// fake, returned for the calls it records.
TFakeTool& AnswerAcceptedNotarization(TFakeTools& ATools) {
  auto& Xcrun = ATools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: 4a078fbf-6069\n");
  Xcrun.When("notarytool info *").Answer("  status: Accepted\n");
  ATools.Tool("/usr/bin/codesign");
  ATools.Tool("/usr/bin/ditto").Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "zip"}}});
  return Xcrun;
}

constexpr const char* cPassword = "abcd-efgh-ijkl-mnop";
constexpr const char* cSelectXcode = "        fix: Select the full Xcode: sudo xcode-select -s "
                                     "/Applications/Xcode.app/Contents/Developer";

struct TResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

std::string Quoted(const std::string& AText) {
  std::string Text = "'";
  for (const char C : AText)
    Text += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Text + "'";
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Result;
  std::istringstream Stream(AText);
  for (std::string Line; std::getline(Stream, Line);)
    Result.push_back(Line);
  return Result;
}

bool HasLine(const std::string& AText, const std::string& ALine) {
  const auto All = Lines(AText);
  return std::find(All.begin(), All.end(), ALine) != All.end();
}

int64_t UnixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// "YYYYMMDDHHMMSSZ" for a certificate's notAfter.
std::string AsnTime(int64_t AUnix) {
  const std::time_t Time = static_cast<std::time_t>(AUnix);
  std::tm Parts{};
  gmtime_r(&Time, &Parts);
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y%m%d%H%M%SZ", &Parts);
  return Text;
}

class TCommandLineTest : public ::testing::Test {
protected:
  TTempHome Home;

  void SetUp() override {
    // No device daemon answers in a test; its check must not depend on the machine.
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + Home.Path() + "/no-usbmuxd").c_str(), 1);
    fs::create_directories(Home.Path() + "/out");
  }
  void TearDown() override { unsetenv("USBMUXD_SOCKET_ADDRESS"); }

  // The real program with the test's environment; standard output and error kept apart.
  // AInput, when given, is the program's standard input (else /dev/null).
  TResult Run(const std::vector<std::string>& AArguments, const std::string& AEnvironment = "",
              const std::string* AInput = nullptr) {
    std::string Command = AEnvironment + " " + Quoted(TAVRO_EXECUTABLE);
    for (const auto& Argument : AArguments)
      Command += " " + Quoted(Argument);
    const std::string Out = Home.Path() + "/out/stdout", Err = Home.Path() + "/out/stderr";
    const std::string In = Home.Path() + "/out/stdin";
    if (AInput)
      WriteFile(In, *AInput);
    Command += " >" + Quoted(Out) + " 2>" + Quoted(Err) + " <" + Quoted(AInput ? In : "/dev/null");
    TResult Result;
    const int Status = std::system(Command.c_str());
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    Result.Out = ReadFile(Out);
    Result.Err = ReadFile(Err);
    return Result;
  }

  void WriteOptions(const TJSON& AOptions) {
    WriteOwnerOnlyFile(Home.Path() + "/Public/tavro/options.json", AOptions.dump());
  }
};

// Every Apple tool of the contract, answering as a working Mac does.
class TFakeMac {
public:
  TFakeTools Tools;
  std::string Developer;

  explicit TFakeMac(const std::string& AHome, bool ACommandLineTools = false) {
    Developer = AHome + "/Xcode.app/Contents/Developer";
    Tavro::Test::MakeSDK(Developer, {});
    for (const char* Path : OV::cAppleToolPaths)
      Tools.Tool(Path);
    if (ACommandLineTools) {
      Tools.Tool("/usr/bin/xcode-select").Answer("/Library/Developer/CommandLineTools\n");
      Tools.Tool("/usr/bin/xcodebuild")
          .Answer(TFakeAnswer{
              .StdErr = "xcode-select: error: tool 'xcodebuild' requires Xcode, but active "
                        "developer directory '/Library/Developer/CommandLineTools' is a "
                        "command line tools instance\n",
              .ExitCode = 1});
    } else {
      Tools.Tool("/usr/bin/xcode-select").Answer(Developer + "\n");
      Tools.Tool("/usr/bin/xcodebuild").Answer("Xcode 15.2\nBuild version 15C500b\n");
    }
    // devicectl of Xcode 15 and later, without devices.
    Tools.Tool("/usr/bin/xcrun")
        .When("devicectl list devices --json-output *")
        .Answer(
            {.Files = {{.Arg = -1,
                        .Content = R"({"info":{"outcome":"success"},"result":{"devices":[]}})"}}});
  }

  // A profile in Xcode's folder that the fake security tool decodes.
  void InstallProfile(const std::string& AHome, const std::string& AFile,
                      const Tavro::Test::TProfileFixture& AFixture) {
    const std::string Plist =
        Tavro::Test::WriteProfile(Tavro::Test::XcodeProfilesFolder(AHome) + "/" + AFile, AFixture);
    Tools.Tool("/usr/bin/security").When("cms -D -i *" + AFile).Answer(Plist);
  }

  size_t CallCount() {
    size_t Count = 0;
    for (const char* Path : OV::cAppleToolPaths)
      Count += Tools.Tool(Path).CallCount();
    return Count;
  }
};

Tavro::Test::TProfileFixture Profile(const std::string& AName, int64_t AExpiration) {
  Tavro::Test::TProfileFixture Fixture;
  Fixture.Name = AName;
  Fixture.ExpirationDate = AExpiration;
  return Fixture;
}

// The program's identities folder (this test program's own is named after the test program).
std::string IdentitiesFolder() {
  return std::string(std::getenv("XDG_DATA_HOME")) + "/tavro/Identities";
}

void WriteIdentity(const std::string& AFile, const std::string& ACommonName, int64_t ANotAfter,
                   bool AWithKey = true) {
  Tavro::Test::WritePEM(IdentitiesFolder() + "/" + AFile,
                        {.CommonName = ACommonName, .NotAfter = AsnTime(ANotAfter)}, AWithKey);
}

// Usage

TEST_F(TCommandLineTest, UsageErrorsNameTheFaultExitTwoAndRunNothing) {
  TFakeMac Mac(Home.Path());
  fs::create_directories(Home.Path() + "/App.app");
  const std::string App = Home.Path() + "/App.app";
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Message;
    std::string Usage;
  };
  const TCase Cases[] = {
      {{"doctor", "--bogus"}, "tavro doctor: Unknown option 'bogus'.", "tavro doctor [--json]"},
      {{"profiles", "extra"}, "tavro profiles: unexpected argument extra", "tavro profiles"},
      {{"notarize"}, "tavro notarize: missing <target>", "tavro notarize <target>"},
      {{"notarize", App, "--bundle-id", "com.example.app"},
       "tavro notarize: missing --cert",
       "tavro notarize <target>"},
      {{"notarize", App, "--cert"},
       "tavro notarize: Missing value after '--cert'.",
       "tavro notarize <target>"},
      {{"notarize", Home.Path() + "/Gone.app", "--cert", "C", "--bundle-id", "b", "--apple-id",
        "me@example.com", "--password-env", "TEST_PASSWORD"},
       "tavro notarize: " + Home.Path() + "/Gone.app does not exist",
       "tavro notarize <target>"},
      {{"notarize", App, "--cert", "C", "--bundle-id", "b", "--apple-id", "me@example.com",
        "--password-env", "UNSET_PASSWORD"},
       "tavro notarize: the environment variable UNSET_PASSWORD is not set",
       "tavro notarize <target>"},
      // Neither a setting nor a variable, and no terminal to ask on.
      {{"notarize", App, "--cert", "C", "--bundle-id", "b", "--apple-id", "me@example.com"},
       "tavro notarize: no password: store one with \"tavro credentials store\", name a "
       "variable with --password-env, or run on a terminal",
       "tavro notarize <target>"},
      {{"help", "bogus"}, "tavro help: unknown command bogus", "tavro help <command>"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    const auto Result = Run(Case.Arguments, "TEST_PASSWORD=" + std::string(cPassword));
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, "");
    const auto Err = Lines(Result.Err);
    ASSERT_EQ(Err.size(), 2u) << Result.Err;
    EXPECT_EQ(Err[0], Case.Message);
    EXPECT_EQ(Err[1].rfind("Usage: " + Case.Usage, 0), 0u) << Err[1];
  }
  EXPECT_EQ(Mac.CallCount(), 0u);
}

TEST_F(TCommandLineTest, HelpExplainsEachCommandBothWays) {
  for (const std::string Command :
       {"doctor", "profiles", "identities", "notarize", "installer", "ipa"}) {
    SCOPED_TRACE(Command);
    const auto Help = Run({"help", Command});
    for (const std::string Option : {"--help", "-h"}) {
      const auto Asked = Run({Command, Option});
      EXPECT_EQ(Asked.ExitCode, 0) << Option;
      EXPECT_EQ(Asked.Out, Help.Out) << Option;
    }
    EXPECT_EQ(Help.ExitCode, 0);
    EXPECT_EQ(Help.Out.rfind("Usage: tavro " + Command, 0), 0u) << Help.Out;
    // The options in two columns, the descriptions side by side within 80 columns.
    const auto All = Lines(Help.Out);
    const auto Options = std::find(All.begin(), All.end(), "Options:");
    ASSERT_NE(Options, All.end()) << Help.Out;
    size_t Column = 0;
    for (auto Line = Options + 1; Line != All.end(); ++Line) {
      EXPECT_LE(Line->size(), 80u) << *Line;
      const size_t Description = Line->find_first_not_of(' ', Line->find("  ", 2));
      if (Column == 0)
        Column = Description;
      EXPECT_EQ(Description, Column) << *Line;
    }
    EXPECT_EQ(All.back().find("-h, --help"), 2u) << All.back();
  }
  EXPECT_NE(Run({"help", "notarize"}).Out.find("--password-env <NAME>"), std::string::npos);
  const auto Overview = Run({"--help"});
  EXPECT_EQ(Overview.ExitCode, 0);
  for (const char* Command : {"  doctor ", "  profiles ", "  identities ", "  notarize "})
    EXPECT_NE(Overview.Out.find(Command), std::string::npos) << Command;
}

// Doctor

TEST_F(TCommandLineTest, DoctorNamesTheCommandLineToolsAndTheirFix) {
  TFakeMac Mac(Home.Path(), true);
  const auto Result = Run({"doctor"});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Out = Lines(Result.Out);
  const auto Line =
      std::find(Out.begin(), Out.end(),
                "fail    Developer folder: /Library/Developer/CommandLineTools is the Command Line "
                "Tools, not a full Xcode");
  ASSERT_NE(Line, Out.end()) << Result.Out;
  ASSERT_NE(Line + 1, Out.end());
  EXPECT_EQ(*(Line + 1), cSelectXcode);
  const auto Build = std::find(Out.begin(), Out.end(),
                               "fail    xcodebuild -version: xcode-select: error: tool "
                               "'xcodebuild' requires Xcode, but active developer directory "
                               "'/Library/Developer/CommandLineTools' is a command line tools "
                               "instance");
  ASSERT_NE(Build, Out.end()) << Result.Out;
  EXPECT_EQ(*(Build + 1), cSelectXcode);
}

TEST_F(TCommandLineTest, DoctorPassesAHealthyHostAndItsJSONHoldsTheSameChecks) {
  TFakeMac Mac(Home.Path());
  WriteIdentity("dev.pem", "Apple Development: Jane Doe (ABCDE12345)", UnixNow() + 365 * 86400);
  Mac.InstallProfile(Home.Path(), "good.mobileprovision",
                     Profile("Good Profile", UnixNow() + 365 * 86400));
  const int Port = Tavro::Test::FreePort();
  WriteOptions({{"port", Port}});
  const auto Result = Run({"doctor"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  for (const std::string& Line :
       {"ok      Developer folder: " + Mac.Developer,
        std::string("ok      xcodebuild -version: Xcode 15.2, Build version 15C500b"),
        std::string("ok      /usr/bin/codesign: present and runnable"),
        "ok      Signing identities: 1 identity in " + IdentitiesFolder(),
        std::string("ok      Expired identities: none"),
        std::string("ok      Provisioning profiles: 1 profile"),
        std::string("ok      Expired profiles: none"),
        std::string("warning Device daemon: not reachable; attached devices cannot be used")})
    EXPECT_TRUE(HasLine(Result.Out, Line)) << Line << "\n" << Result.Out;

  const auto Json = Run({"doctor", "--json"});
  EXPECT_EQ(Json.ExitCode, 0);
  const TJSON Document = TJSON::parse(Json.Out);
  EXPECT_EQ(Document.at("failures"), 0);
  // Each text line that names a check, in the same order and with the same status.
  std::vector<std::string> FromText = Lines(Result.Out);
  ASSERT_FALSE(FromText.empty());
  EXPECT_EQ(FromText.back(), "0 failures, 1 warning");
  FromText.pop_back();
  FromText.erase(
      std::remove_if(FromText.begin(), FromText.end(),
                     [](const std::string& A) { return A.rfind("        fix: ", 0) == 0; }),
      FromText.end());
  std::vector<std::string> FromJson;
  for (const auto& Check : Document.at("checks")) {
    std::string Status = Check.at("status").get<std::string>();
    Status.resize(8, ' ');
    FromJson.push_back(Status + Check.at("name").get<std::string>() + ": " +
                       Check.at("detail").get<std::string>());
    // Always there; empty exactly when there is nothing to fix.
    EXPECT_EQ(Check.at("fix").get<std::string>().empty(), Check.at("status") == "ok")
        << Check.dump();
  }
  EXPECT_EQ(FromJson, FromText);
}

// The document a script reads: its layout's version, the program's, and every check under an id
// that does not change with what was found (the port, the number of profiles).
TEST_F(TCommandLineTest, DoctorJSONHasVersionsAndStableIds) {
  TFakeMac Mac(Home.Path());
  WriteOptions({{"port", Tavro::Test::FreePort()}});
  const TJSON Document = TJSON::parse(Run({"doctor", "--json"}).Out);
  EXPECT_EQ(Document.at("format"), 1);
  EXPECT_EQ(Document.at("version"), Tavro::TTavroConfig::GetAppVersion());
  std::vector<std::string> Ids;
  for (const auto& Check : Document.at("checks"))
    Ids.push_back(Check.at("id").get<std::string>());
  EXPECT_EQ(Ids, (std::vector<std::string>{"tool-root",
                                           "developer-folder",
                                           "xcodebuild",
                                           "tool-security",
                                           "tool-codesign",
                                           "tool-productsign",
                                           "tool-pkgbuild",
                                           "tool-ditto",
                                           "tool-xcode-select",
                                           "tool-xcodebuild",
                                           "tool-xcrun",
                                           "tool-ps",
                                           "identities",
                                           "identities-expired",
                                           "identities-expiring",
                                           "certificates-without-key",
                                           "profiles",
                                           "profiles-expired",
                                           "profiles-expiring",
                                           "profiles-unreadable",
                                           "device-daemon",
                                           "devicectl",
                                           "device-ios16",
                                           "device-unknown",
                                           "device-pairing",
                                           "device-developer-mode",
                                           "device-ddi",
                                           "settings",
                                           "port",
                                           "local-addresses",
                                           "credentials"}));
}

// Each fix answers the error it stands under.
TEST_F(TCommandLineTest, DoctorGivesTheFixOfEachXcodebuildError) {
  struct TCase {
    std::string Error;
    std::string Fix;
  };
  const TCase Cases[] = {
      {"You have not agreed to the Xcode license agreements. Please run 'sudo xcodebuild "
       "-license' from within a Terminal window to review and agree to the Xcode and Apple SDKs "
       "license.",
       "Accept the Xcode licence: sudo xcodebuild -license accept"},
      {"xcodebuild: error: no Xcode developer folder",
       "Install Xcode and select it: sudo xcode-select -s "
       "/Applications/Xcode.app/Contents/Developer"},
      {"xcodebuild: error: Xcode requires additional components to be installed",
       "Install Xcode's additional components: sudo xcodebuild -runFirstLaunch"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Error);
    TFakeMac Mac(Home.Path());
    Mac.Tools.Tool("/usr/bin/xcodebuild")
        .When("-version")
        .Answer(TFakeAnswer{.StdErr = Case.Error + "\n", .ExitCode = 1});
    const TJSON Document = TJSON::parse(Run({"doctor", "--json"}).Out);
    const auto& Check = Document.at("checks").at(2);
    EXPECT_EQ(Check.at("id"), "xcodebuild");
    EXPECT_EQ(Check.at("status"), "fail");
    EXPECT_EQ(Check.at("detail"), Case.Error);
    EXPECT_EQ(Check.at("fix"), Case.Fix);
  }
}

TEST_F(TCommandLineTest, DoctorWarnsOfExpiredAndExpiringIdentitiesAndProfiles) {
  TFakeMac Mac(Home.Path());
  const int64_t Day = 86400;
  WriteIdentity("a-old.pem", "Old Identity", UnixNow() - 10 * Day);
  WriteIdentity("b-soon.pem", "Soon Identity", UnixNow() + 10 * Day);
  WriteIdentity("c-nokey.pem", "Keyless Certificate", UnixNow() + 365 * Day, false);
  Mac.InstallProfile(Home.Path(), "old.mobileprovision", Profile("Old Profile", UnixNow() - Day));
  Mac.InstallProfile(Home.Path(), "soon.mobileprovision",
                     Profile("Soon Profile", UnixNow() + 5 * Day));
  WriteFile(Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/broken.mobileprovision", "junk");
  Mac.Tools.Tool("/usr/bin/security")
      .When("cms -D -i *broken.mobileprovision")
      .Answer(TFakeAnswer{.StdErr = "security: not a CMS message\n", .ExitCode = 1});

  const auto Result = Run({"doctor", "--json"});
  EXPECT_EQ(Result.ExitCode, 0) << "warnings are not failures";
  const TJSON Document = TJSON::parse(Result.Out);
  std::map<std::string, TJSON> Checks;
  for (const auto& Check : Document.at("checks"))
    Checks[Check.at("name").get<std::string>()] = Check;
  struct TExpected {
    std::string Name;
    std::string Status;
    std::string DetailPart;
  };
  const TExpected Expected[] = {
      {"Signing identities", "ok", "2 identities"},
      {"Expired identities", "warning", "Old Identity"},
      {"Identities expiring within 30 days", "warning", "Soon Identity"},
      {"Certificates without key", "warning", "Keyless Certificate"},
      {"Provisioning profiles", "ok", "3 profiles"},
      {"Expired profiles", "warning", "Old Profile"},
      {"Profiles expiring within 30 days", "warning", "Soon Profile"},
      {"Unreadable profiles", "warning", "broken.mobileprovision"},
  };
  for (const auto& Item : Expected) {
    SCOPED_TRACE(Item.Name);
    ASSERT_TRUE(Checks.count(Item.Name));
    EXPECT_EQ(Checks[Item.Name].at("status"), Item.Status);
    EXPECT_NE(Checks[Item.Name].at("detail").get<std::string>().find(Item.DetailPart),
              std::string::npos)
        << Checks[Item.Name].dump();
  }
  EXPECT_EQ(Checks["Expired identities"].at("detail").get<std::string>().find("Soon"),
            std::string::npos);
}

// A socket listening on a free port of every IPv4 address; APort tells which.
int ListenOnAFreePort(int& APort) {
  const int Socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  listen(Socket, 4);
  socklen_t Size = sizeof Address;
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
  APort = ntohs(Address.sin_port);
  return Socket;
}

// A socket that listens but never answers, as another program's port does.
class TSilentListener {
public:
  TSilentListener() { FSocket = ListenOnAFreePort(FPort); }
  ~TSilentListener() { close(FSocket); }
  int Port() const { return FPort; }

private:
  int FSocket = -1;
  int FPort = 0;
};

// A program on a loopback port that answers every connection with the same bytes, whatever it
// was sent, and closes it.
class TScriptedListener {
public:
  explicit TScriptedListener(std::string AAnswer) : FAnswer(std::move(AAnswer)) {
    FSocket = ListenOnAFreePort(FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedListener() {
    shutdown(FSocket, SHUT_RDWR);
    FThread.join();
    close(FSocket);
  }
  int Port() const { return FPort; }

private:
  void Serve() {
    for (;;) {
      const int Client = accept(FSocket, nullptr, nullptr);
      if (Client < 0)
        return;
      char Request[4096];
      (void)!read(Client, Request, sizeof Request);
      (void)!write(Client, FAnswer.data(), FAnswer.size());
      close(Client);
    }
  }

  std::string FAnswer;
  int FSocket = -1;
  int FPort = 0;
  std::thread FThread;
};

TEST_F(TCommandLineTest, DoctorTakesOnlyThisServicesPingAnswer) {
  TFakeMac Mac(Home.Path());
  auto Answer = [](const std::string& AStatus, const std::string& ABody) {
    return "HTTP/1.1 " + AStatus +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(ABody.size()) +
           "\r\nConnection: close\r\n\r\n" + ABody;
  };
  struct TCase {
    std::string Name;
    std::string Answer;
    std::string Detail;
  };
  const std::string Ping = "{\"StatusCode\":0,\"Results\":\"Tavro 9.9.9\"}";
  const TCase Cases[] = {
      {"this service", Answer("200 OK", Ping), "ok      Port: %d is held by a running Tavro 9.9.9"},
      {"another version text", Answer("200 OK", "{\"StatusCode\":0,\"Results\":\"Other 1.0\"}"),
       "fail    Port: %d is held by another program"},
      {"not found", Answer("404 Not Found", Ping), "fail    Port: %d is held by another program"},
      {"not JSON", Answer("200 OK", "pong"), "fail    Port: %d is held by another program"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "fail    Port: %d is held by another program"},
      {"without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Ping,
       "fail    Port: %d is held by another program"},
      {"too long", Answer("200 OK", std::string(200000, ' ') + Ping),
       "fail    Port: %d is held by another program"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TScriptedListener Other(Case.Answer);
    WriteOptions({{"port", Other.Port()}});
    const auto Result = Run({"doctor"});
    std::string Line = Case.Detail;
    Line.replace(Line.find("%d"), 2, std::to_string(Other.Port()));
    EXPECT_TRUE(HasLine(Result.Out, Line)) << Result.Out;
  }
}

TEST_F(TCommandLineTest, DoctorTellsWhoHoldsThePort) {
  TFakeMac Mac(Home.Path());
  {
    TSilentListener Other;
    WriteOptions({{"port", Other.Port()}});
    const auto Result = Run({"doctor"});
    EXPECT_EQ(Result.ExitCode, 1);
    const std::string Line =
        "fail    Port: " + std::to_string(Other.Port()) + " is held by another program";
    EXPECT_TRUE(HasLine(Result.Out, Line)) << Result.Out;
  }
  {
    // This process serves /ping as the service does.
    static std::once_flag Registered;
    std::call_once(Registered, [] { Tavro::TTavroWeb::Configure(); });
    Tavro::Test::TTestListener Service;
    WriteOptions({{"port", Service.Port()}});
    const auto Result = Run({"doctor"});
    EXPECT_TRUE(HasLine(Result.Out, "ok      Port: " + std::to_string(Service.Port()) +
                                        " is held by a running " +
                                        Tavro::TTavroConfig::GetAppVersion()))
        << Result.Out;
  }
  {
    const int Free = Tavro::Test::FreePort();
    WriteOptions({{"port", Free}});
    const auto Result = Run({"doctor"});
    EXPECT_TRUE(
        HasLine(Result.Out, "ok      Port: " + std::to_string(Free) + " is free on 0.0.0.0"))
        << Result.Out;
  }
}

// A settings file the service could not read is a failure the doctor names, with the same fix
// the service logs; it reads nothing without bound and waits for no writer.
TEST_F(TCommandLineTest, DoctorFailsOnSettingsThatCannotBeRead) {
  TFakeMac Mac(Home.Path());
  const std::string Folder = Home.Path() + "/Public/tavro";
  fs::create_directories(Folder);
  const std::string Fix =
      "        fix: Replace it with a regular file that holds the settings, or remove it to start "
      "from the defaults.";
  fs::create_symlink("/dev/zero", Folder + "/options.json");
  ASSERT_EQ(mkfifo((Folder + "/debug.json").c_str(), 0600), 0);
  const auto Result = Run({"doctor"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_TRUE(HasLine(Result.Out, "fail    Settings: " + Folder +
                                      "/options.json cannot be read: it is a character device, "
                                      "not a regular file; the service does not start while it "
                                      "cannot"))
      << Result.Out;
  EXPECT_TRUE(HasLine(Result.Out, "fail    Debug settings: " + Folder +
                                      "/debug.json cannot be read: it is a FIFO, not a regular "
                                      "file; the service does not start while it cannot"))
      << Result.Out;
  EXPECT_TRUE(HasLine(Result.Out, Fix)) << Result.Out;
  EXPECT_EQ(Result.Out.find("Port:"), std::string::npos) << "the port of such settings is unknown";
  EXPECT_TRUE(fs::is_symlink(Folder + "/options.json"));
  EXPECT_TRUE(fs::is_fifo(Folder + "/debug.json"));
}

// Linux with the stand-ins: no Xcode is how it is, not a failure. The program of the build tree
// finds the stand-ins beside it without being told, as the installed one finds its own.
TEST_F(TCommandLineTest, DoctorOnLinuxNamesTheStandInsAndFailsNothing) {
  WriteOptions({{"port", Tavro::Test::FreePort()}});
  const std::string Root = fs::canonical(TAVRO_STANDIN_ROOT).string();
  const std::string Codesign = fs::canonical(Root + "/usr/bin/codesign").string();
  const std::string Security = fs::canonical(Root + "/usr/bin/security").string();
  for (const std::string& Environment : {"TAVRO_TOOL_ROOT=" + Quoted(Root),
                                         std::string("env -u TAVRO_TOOL_ROOT -u DEVELOPER_DIR")}) {
    SCOPED_TRACE(Environment);
    const auto Result = Run({"doctor"}, "DEVELOPER_DIR= " + Environment);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    for (const std::string& Line :
         {"ok      Tool root: " + Root + ", Tavro's stand-ins for Apple's tools",
          std::string("warning Developer folder: none; the stand-ins find no Xcode "
                      "(DEVELOPER_DIR is not set)"),
          "warning /usr/bin/codesign: stand-in " + Codesign +
              ": codesign is not available on this platform",
          "ok      /usr/bin/security: stand-in " + Security + ", runnable",
          "ok      /bin/ps: the system's own " + fs::canonical("/bin/ps").string() + ", runnable"})
      EXPECT_TRUE(HasLine(Result.Out, Line)) << Line << "\n" << Result.Out;
    EXPECT_EQ(Lines(Result.Out).back().rfind("0 failures, ", 0), 0u) << Result.Out;
  }
}

TEST_F(TCommandLineTest, DoctorFailsAToolRootThatDoesNotExist) {
  const std::string Missing = Home.Path() + "/no-such-root";
  const auto Result = Run({"doctor"}, "TAVRO_TOOL_ROOT=" + Quoted(Missing));
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Out = Lines(Result.Out);
  ASSERT_GE(Out.size(), 2u) << Result.Out;
  EXPECT_EQ(Out[0],
            "fail    Tool root: TAVRO_TOOL_ROOT names " + Missing + ", which does not exist");
  EXPECT_EQ(Out[1], "        fix: Point TAVRO_TOOL_ROOT at a folder that holds the tools under "
                    "their macOS paths (such as <folder>/usr/bin/xcrun), or unset it.");
}

// Every file and folder below AFolder but those of the test's own output.
std::vector<std::string> Tree(const std::string& AFolder) {
  std::vector<std::string> Paths;
  for (const auto& Entry : fs::recursive_directory_iterator(AFolder))
    if (Entry.path().string().rfind(AFolder + "/out", 0) != 0)
      Paths.push_back(Entry.path().string());
  std::sort(Paths.begin(), Paths.end());
  return Paths;
}

// Looking must not change what is looked at: no settings file, no Identities folder, no folder
// for decoded profiles.
TEST_F(TCommandLineTest, ReadingCommandsCreateNothing) {
  Tavro::Test::WriteProfile(Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/a.mobileprovision",
                            Profile("Alpha", UnixNow() + 100 * 86400));
  const std::vector<std::string> Before = Tree(Home.Path());
  for (const std::vector<std::string>& Command : {std::vector<std::string>{"doctor"},
                                                  {"doctor", "--json"},
                                                  {"profiles"},
                                                  {"profiles", "--json"},
                                                  {"identities"},
                                                  {"identities", "--json"}}) {
    SCOPED_TRACE(Command.front());
    const auto Result = Run(Command, "TAVRO_TOOL_ROOT=" + Quoted(TAVRO_STANDIN_ROOT));
    EXPECT_EQ(Tree(Home.Path()), Before);
    if (Command.front() == "profiles") {
      EXPECT_NE(Result.Out.find("Alpha"), std::string::npos) << "decoded all the same";
    }
  }
}

// Listings

TEST_F(TCommandLineTest, ListingsAnswerWhatTheHTTPAPIAnswers) {
  setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
  Tavro::Test::WriteProfile(Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/a.mobileprovision",
                            Profile("Alpha", UnixNow() + 100 * 86400));
  Tavro::Test::TProfileFixture Store = Profile("Store", Tavro::Test::cFixtureExpiration);
  Store.Kind = Tavro::Test::TFixtureKind::AppStore;
  Tavro::Test::WriteProfile(Tavro::Test::DeviceProfilesFolder(Home.Path()) + "/b.mobileprovision",
                            Store);
  // One expiry for both copies: two readings of the clock may fall in different seconds.
  const auto IdentityExpiry = UnixNow() + 86400;
  WriteIdentity("dev.pem", "Apple Development: Jane Doe (ABCDE12345)", IdentityExpiry);
  // The same identity where this test program's own service reads it.
  Tavro::Test::WritePEM(Tavro::TIdentitiesFetcher::GetIdentitiesPath() + "/dev.pem",
                        {.CommonName = "Apple Development: Jane Doe (ABCDE12345)",
                         .NotAfter = AsnTime(IdentityExpiry)},
                        true);

  static std::once_flag Registered;
  std::call_once(Registered, [] {
    Tavro::TTavroWeb::Configure();
    Tavro::TWebActionProfilesConfig::Configure();
  });
  Tavro::Test::TTestListener Service;
  auto Client = Service.NewClient();
  for (const std::string Name : {"profiles", "identities"}) {
    SCOPED_TRACE(Name);
    const auto Answer = Client->Get("/profiles/" + Name);
    ASSERT_TRUE(Answer);
    const auto Result = Run({Name, "--json"});
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(TJSON::parse(Result.Out), TJSON::parse(Answer->body).at("Results"));
    EXPECT_FALSE(TJSON::parse(Result.Out).empty());
  }
  unsetenv(OV::cToolRootVariable);

  const auto Table = Lines(Run({"profiles"}, "TAVRO_TOOL_ROOT=" + Quoted(TAVRO_STANDIN_ROOT)).Out);
  ASSERT_EQ(Table.size(), 3u);
  EXPECT_EQ(Table[0].rfind("NAME ", 0), 0u);
  EXPECT_EQ(Table[1].rfind("Alpha  ", 0), 0u) << Table[1];
  EXPECT_NE(Table[2].find("App Store"), std::string::npos) << Table[2];
  EXPECT_NE(Table[2].find("2025-01-01"), std::string::npos) << Table[2];
  EXPECT_NE(Table[2].find("/b.mobileprovision"), std::string::npos) << Table[2];
}

// Notarization

class TNotarizeTest : public TCommandLineTest {
protected:
  std::string App;
  void SetUp() override {
    TCommandLineTest::SetUp();
    App = Home.Path() + "/work/App.app";
    WriteFile(App + "/Contents/Info.plist", "<plist/>");
  }
  std::vector<std::string> Arguments() const {
    return {"notarize",    App,
            "--cert",      "Developer ID Application: Jane Doe",
            "--bundle-id", "com.example.app",
            "--provider",  "TEAM123",
            "--apple-id",  "dev@example.com",
            "--staple"};
  }
};

TEST_F(TNotarizeTest, SucceedsWithoutShowingThePassword) {
  struct TCase {
    std::string Name;
    std::string Environment;
    std::vector<std::string> Extra;
    TJSON Options;
  };
  const TCase Cases[] = {
      {"FromVariable",
       "NOTARY_PASSWORD=" + std::string(cPassword),
       {"--password-env", "NOTARY_PASSWORD"},
       TJSON::object()},
      {"FromSettings", "", {}, {{"appSpecificPasswordDefault", cPassword}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteOptions(Case.Options);
    TFakeTools Tools;
    auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
    // The older tool: it reads the password from the environment, never from its arguments.
    Xcrun.When("notarytool --help").Answer("", 1);
    Xcrun.When("altool --notarize-app *").Answer("RequestUUID = fe9a4324-bdcb-4c52\n");
    Xcrun.When("altool --notarization-info *").Answer("   Status: success\n");
    Xcrun.When("stapler staple *").Answer("The staple and validate action worked!\n");
    Tools.Tool("/usr/bin/codesign");
    Tools.Tool("/usr/bin/ditto").Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "zip"}}});
    auto Arguments = this->Arguments();
    Arguments.insert(Arguments.end(), Case.Extra.begin(), Case.Extra.end());
    const auto Result = Run(Arguments, Case.Environment);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_TRUE(HasLine(Result.Err, "Notarization complete!")) << Result.Err;
    EXPECT_TRUE(HasLine(Result.Err, "Notarization of " + App + " succeeded")) << Result.Err;
    EXPECT_EQ(Result.Out.find(cPassword), std::string::npos);
    EXPECT_EQ(Result.Err.find(cPassword), std::string::npos) << Result.Err;
    ASSERT_EQ(Xcrun.CallCount(), 4u);
    EXPECT_EQ(Xcrun.Calls().back().Args, (std::vector<std::string>{"stapler", "staple", App}));
    for (const auto& Call : Xcrun.Calls())
      for (const auto& Arg : Call.Args)
        EXPECT_EQ(Arg.find(cPassword), std::string::npos) << Arg;
    EXPECT_EQ(Xcrun.Calls()[1].Environment["TAVRO_ALTOOL_PASSWORD"], cPassword);
  }
}

TEST_F(TNotarizeTest, FailureEndsNonZeroWithTheReasonOfTheLog) {
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: 4a078fbf-6069\n");
  Xcrun.When("notarytool info *").Answer("  status: Invalid\n");
  Xcrun.When("notarytool log *")
      .Answer(R"({"status":"Invalid","issues":[{"severity":"error","path":"App.zip/App.app",
        "message":"The binary is not signed with a valid Developer ID certificate."}]})");
  Tools.Tool("/usr/bin/codesign");
  Tools.Tool("/usr/bin/ditto").Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "zip"}}});
  auto Arguments = this->Arguments();
  Arguments.insert(Arguments.end(), {"--password-env", "NOTARY_PASSWORD"});
  const auto Result = Run(Arguments, "NOTARY_PASSWORD=" + std::string(cPassword));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Err.find("The binary is not signed with a valid Developer ID certificate."),
            std::string::npos)
      << Result.Err;
  EXPECT_NE(Result.Err.find("Notarization of " + App + " failed"), std::string::npos);
  EXPECT_EQ(Result.Err.find(cPassword), std::string::npos) << Result.Err;
  EXPECT_EQ(Result.Out, "");
  // No ticket for a rejected submission.
  for (const auto& Call : Xcrun.Calls())
    EXPECT_NE(Call.Args.front(), "stapler");
}

// A keychain profile holds the Apple ID, the team and the password: none of them is needed, and
// none reaches notarytool's command line.
TEST_F(TNotarizeTest, KeychainProfileTakesThePlaceOfTheCredentials) {
  const struct {
    std::string Name;
    std::vector<std::string> Extra;
    TJSON Options;
  } Cases[] = {
      {"FromOption", {"--keychain-profile", "Tavro Notary"}, TJSON::object()},
      {"FromSettings", {}, {{"notaryKeychainProfile", "Tavro Notary"}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteOptions(Case.Options);
    TFakeTools Tools;
    TFakeTool& Xcrun = AnswerAcceptedNotarization(Tools);
    std::vector<std::string> Arguments{"notarize",    App,
                                       "--cert",      "Developer ID Application: Jane",
                                       "--bundle-id", "com.example.app"};
    Arguments.insert(Arguments.end(), Case.Extra.begin(), Case.Extra.end());
    const auto Result = Run(Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    const auto Calls = Xcrun.Calls();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[1].Args, (std::vector<std::string>{"notarytool", "submit", "--keychain-profile",
                                                       "Tavro Notary", "--no-progress",
                                                       Home.Path() + "/work/App.zip"}));
    EXPECT_EQ(Calls[2].Args, (std::vector<std::string>{"notarytool", "info", "--keychain-profile",
                                                       "Tavro Notary", "4a078fbf-6069"}));
  }
}

TEST_F(TNotarizeTest, KeychainProfileUsageErrors) {
  const struct {
    std::vector<std::string> Extra;
    std::string Message;
  } Cases[] = {
      {{"--keychain-profile", "P", "--apple-id", "dev@example.com"},
       "give --keychain-profile or --apple-id/--password-env, not both"},
      {{"--keychain-profile", ""}, "--keychain-profile needs the name of a profile"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    TFakeTools Tools;
    auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
    std::vector<std::string> Arguments{"notarize", App, "--cert", "C", "--bundle-id", "B"};
    Arguments.insert(Arguments.end(), Case.Extra.begin(), Case.Extra.end());
    const auto Result = Run(Arguments);
    EXPECT_EQ(Result.ExitCode, 2) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << Result.Err;
    EXPECT_EQ(Xcrun.CallCount(), 0u);
  }
}

// notarytool writes its progress on standard output and why it failed on standard error.
TEST_F(TNotarizeTest, RefusedCredentialsEndNonZeroWithNotarytoolsReason) {
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *")
      .Answer({.StdOut = "Conducting pre-submission checks for App.zip and initiating connection "
                         "to the Apple notary service...\n",
               .StdErr = "Error: HTTP status code: 401. Invalid credentials. Username or password "
                         "is incorrect.\n",
               .ExitCode = 69});
  Tools.Tool("/usr/bin/codesign");
  Tools.Tool("/usr/bin/ditto").Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "zip"}}});
  auto Arguments = this->Arguments();
  Arguments.insert(Arguments.end(), {"--password-env", "NOTARY_PASSWORD"});
  const auto Result = Run(Arguments, "NOTARY_PASSWORD=" + std::string(cPassword));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_TRUE(HasLine(Result.Err, "Notarization of " + App +
                                      " failed: Conducting pre-submission checks for App.zip and "
                                      "initiating connection to the Apple notary service..."))
      << Result.Err;
  EXPECT_TRUE(HasLine(Result.Err, "Error: HTTP status code: 401. Invalid credentials. Username or "
                                  "password is incorrect."))
      << Result.Err;
  EXPECT_EQ(Result.Err.find(cPassword), std::string::npos) << Result.Err;
}

} // namespace

namespace {

// IPA export

class TIpaTest : public TCommandLineTest {
protected:
  TFakeTools Tools;
  Tavro::Test::TFakeTool& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  std::string Folder;
  std::string Bundle;

  void SetUp() override {
    TCommandLineTest::SetUp();
    // Real decoding of the embedded profile.
    fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                       Tools.Root() + "/usr/bin/security");
    Tools.Tool("/usr/bin/codesign");
    Folder = Home.Path() + "/build";
    Bundle = Folder + "/MyApp.app";
    Tavro::Test::TBundleFixture Fixture;
    Fixture.Profile = Profile("App Profile", UnixNow() + 100 * 86400);
    Fixture.Profile->Kind = Tavro::Test::TFixtureKind::AdHoc;
    Tavro::Test::MakeBundle(Bundle, Fixture);
  }
};

TEST_F(TIpaTest, ExportsBesideTheBundle) {
  XcodeBuild.When("-version").Answer("Xcode 15.2\nBuild version 15C500b\n");
  XcodeBuild.When("-exportArchive *")
      .Answer(TFakeAnswer{.StdOut = "** EXPORT SUCCEEDED **\n",
                          .Files = {{.Path = Folder + "/MyApp.ipa", .Content = "ipa"}}});
  const auto Result = Run({"ipa", Bundle + "/"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(HasLine(Result.Err, "Successfully archived: " + Folder + "/MyApp.ipa")) << Result.Err;
  EXPECT_EQ(ReadFile(Folder + "/MyApp.ipa"), "ipa");
  EXPECT_FALSE(fs::exists(Folder + "/MyApp.archive"));
  ASSERT_EQ(XcodeBuild.CallCount(), 2u);
  // The export's own command line is shown while it runs.
  EXPECT_NE(Result.Err.find("Executing: /usr/bin/xcodebuild -exportArchive"), std::string::npos);
}

TEST_F(TIpaTest, FailedExportEndsNonZeroWithTheToolsReason) {
  XcodeBuild.When("-version").Answer("Xcode 15.2\nBuild version 15C500b\n");
  XcodeBuild.When("-exportArchive *")
      .Answer(TFakeAnswer{
          .StdOut = "** EXPORT FAILED **\n",
          .StdErr = "2026-04-07 11:22:31.572 xcodebuild[5187:96428] [MT] IDEDistribution: Step "
                    "failed: <IDEDistributionSigningAssetStep>\nerror: exportArchive: No signing "
                    "certificate \"iOS Distribution\" found\n",
          .ExitCode = 70});
  const auto Result = Run({"ipa", Bundle});
  EXPECT_EQ(Result.ExitCode, 1);
  // The reason is on standard error even though standard output is not empty.
  EXPECT_NE(Result.Err.find("error: exportArchive: No signing certificate \"iOS Distribution\" "
                            "found"),
            std::string::npos)
      << Result.Err;
  EXPECT_NE(Result.Err.find("** EXPORT FAILED **"), std::string::npos) << Result.Err;
  EXPECT_NE(Result.Err.find("Building the IPA of " + Bundle + " failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(Folder + "/MyApp.ipa"));
}

TEST_F(TIpaTest, RefusesWhatIsNoAppBundle) {
  fs::create_directories(Folder + "/Other.framework");
  WriteFile(Folder + "/Disk.dmg", "dmg");
  const std::pair<std::string, std::string> Cases[] = {
      {Folder + "/Missing.app", "tavro ipa: " + Folder + "/Missing.app does not exist"},
      {Folder + "/Disk.dmg", "tavro ipa: " + Folder + "/Disk.dmg is not an .app bundle"},
      {Folder + "/Other.framework",
       "tavro ipa: " + Folder + "/Other.framework is not an .app bundle"},
  };
  for (const auto& [Target, Message] : Cases) {
    const auto Result = Run({"ipa", Target});
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Lines(Result.Err).front(), Message);
  }
  EXPECT_EQ(XcodeBuild.CallCount(), 0u);
}

} // namespace

namespace {

// Installer packages

class TInstallerTest : public TCommandLineTest {
protected:
  TFakeTools Tools;
  Tavro::Test::TFakeTool& PkgBuild = Tools.Tool("/usr/bin/pkgbuild");
  std::string App;
  std::string Out;

  void SetUp() override {
    TCommandLineTest::SetUp();
    App = Home.Path() + "/Apps/My App.app";
    Out = Home.Path() + "/Out";
    Tavro::Test::WriteStringsPlist(
        App + "/Contents/Info.plist",
        {{"CFBundleIdentifier", "com.example.mac"}, {"CFBundleVersion", "42"}});
    fs::create_directories(Out);
  }
};

TEST_F(TInstallerTest, BuildsThePackageWithTheAppsIdentifierAndVersion) {
  PkgBuild.Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "package"}}});
  const auto Result = Run({"installer", App, "--out", Out});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  ASSERT_EQ(PkgBuild.CallCount(), 1u);
  EXPECT_EQ(PkgBuild.Calls()[0].Args,
            (std::vector<std::string>{"--root", App, "--install-location",
                                      "/Applications/My App.app", "--identifier", "com.example.mac",
                                      "--version", "42", Out + "/My App.pkg"}));
  EXPECT_EQ(ReadFile(Out + "/My App.pkg"), "package");
  EXPECT_TRUE(HasLine(Result.Err, "Installer generation succeeded: " + Out + "/My App.pkg"));

  // Given values win over the app's.
  Run({"installer", App, "--out", Out, "--identifier", "com.example.pkg", "--version", "1.2",
       "--install-location", "/Applications/Tools"});
  ASSERT_EQ(PkgBuild.CallCount(), 2u);
  EXPECT_EQ(PkgBuild.Calls()[1].Args[3], "/Applications/Tools/My App.app");
  EXPECT_EQ(PkgBuild.Calls()[1].Args[5], "com.example.pkg");
  EXPECT_EQ(PkgBuild.Calls()[1].Args[7], "1.2");
}

TEST_F(TInstallerTest, FailedGenerationStopsBeforeNotarization) {
  PkgBuild.Answer(TFakeAnswer{.StdErr = "pkgbuild: error: no permission\n", .ExitCode = 1});
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  const auto Result =
      Run({"installer", App, "--out", Out, "--notarize", "--cert", "Developer ID Installer: J",
           "--apple-id", "dev@example.com", "--password-env", "NOTARY_PASSWORD"},
          "NOTARY_PASSWORD=" + std::string(cPassword));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_TRUE(HasLine(Result.Err, "Package generation failed: pkgbuild: error: no permission\\n"))
      << Result.Err;
  EXPECT_NE(Result.Err.find("Installer generation and notarization failed"), std::string::npos);
  EXPECT_EQ(Xcrun.CallCount(), 0u);
}

TEST_F(TInstallerTest, NotarizesThePackageWithoutShowingThePassword) {
  PkgBuild.Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "package"}}});
  auto& ProductSign = Tools.Tool("/usr/bin/productsign");
  ProductSign.Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "signed package"}}});
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("", 1);
  Xcrun.When("altool --notarize-app *").Answer("RequestUUID = fe9a4324-bdcb-4c52\n");
  Xcrun.When("altool --notarization-info *").Answer("   Status: success\n");
  Tools.Tool("/usr/bin/ditto");
  const auto Result =
      Run({"installer", App, "--out", Out, "--notarize", "--cert", "Developer ID Installer: J",
           "--apple-id", "dev@example.com", "--password-env", "NOTARY_PASSWORD"},
          "NOTARY_PASSWORD=" + std::string(cPassword));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  ASSERT_EQ(ProductSign.CallCount(), 1u);
  EXPECT_NE(std::find(ProductSign.Calls()[0].Args.begin(), ProductSign.Calls()[0].Args.end(),
                      "Developer ID Installer: J"),
            ProductSign.Calls()[0].Args.end());
  EXPECT_TRUE(HasLine(Result.Err, "Notarization complete!")) << Result.Err;
  EXPECT_EQ(Result.Err.find(cPassword), std::string::npos);
  for (const auto* Tool : {&Xcrun, &ProductSign, &PkgBuild})
    for (const auto& Call : Tool->Calls())
      for (const auto& Arg : Call.Args)
        EXPECT_EQ(Arg.find(cPassword), std::string::npos) << Arg;
  // The notary submission names the package's identifier as its bundle identifier.
  EXPECT_NE(
      std::find(Xcrun.Calls()[1].Args.begin(), Xcrun.Calls()[1].Args.end(), "com.example.mac"),
      Xcrun.Calls()[1].Args.end());
}

TEST_F(TInstallerTest, UsageErrors) {
  const std::pair<std::vector<std::string>, std::string> Cases[] = {
      {{"installer", App}, "tavro installer: missing --out"},
      {{"installer", App, "--out", Home.Path() + "/Nowhere"},
       "tavro installer: the folder " + Home.Path() + "/Nowhere does not exist"},
      {{"installer", App, "--out", Out, "--cert", "C"}, "tavro installer: --cert needs --notarize"},
      {{"installer", App, "--out", Out, "--notarize"}, "tavro installer: missing --cert"},
  };
  for (const auto& [Arguments, Message] : Cases) {
    const auto Result = Run(Arguments);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Lines(Result.Err).front(), Message);
  }
  EXPECT_EQ(PkgBuild.CallCount(), 0u);
}

// Credentials: the API key on the command line and in the settings, "tavro credentials", and
// the doctor's section.

class TCredentialsCommandTest : public TNotarizeTest {
protected:
  using TTestApiKey = Tavro::Test::TTestApiKey;
  std::string Key;
  // secret-tool is found on PATH: the fakes' folder, and nothing else of the host's.
  std::string PathOf(const TFakeTools& ATools) const {
    fs::create_directories(ATools.BinFolder());
    return "PATH=" + Quoted(ATools.BinFolder() + ":/usr/bin:/bin") +
           " TMPDIR=" + Quoted(Home.Path() + "/tmp");
  }
  void SetUp() override {
    TNotarizeTest::SetUp();
    fs::create_directories(Home.Path() + "/tmp");
    Key = TTestApiKey::Write(Home.Path() + "/keys");
  }
  std::vector<std::string> KeyOptions() const {
    return {"--api-key-id",         TTestApiKey::cKeyID, "--api-issuer",
            TTestApiKey::cIssuerID, "--api-key",         Key};
  }
  TJSON KeySettings() const {
    return {{"apiKeyID", TTestApiKey::cKeyID},
            {"apiIssuerID", TTestApiKey::cIssuerID},
            {"apiKeyPath", Key}};
  }
  TJSON Options() const {
    return TJSON::parse(ReadFile(Home.Path() + "/Public/tavro/options.json"));
  }
};

TEST_F(TCredentialsCommandTest, NotarizeWithAnApiKeyFromTheOptionsOrTheSettings) {
  const struct {
    std::string Name;
    bool FromOptions;
  } Cases[] = {{"FromOptions", true}, {"FromSettings", false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteOptions(Case.FromOptions ? TJSON::object() : KeySettings());
    TFakeTools Tools;
    TFakeTool& Xcrun = AnswerAcceptedNotarization(Tools);
    std::vector<std::string> Arguments{"notarize", App, "--cert", "C", "--bundle-id", "B"};
    if (Case.FromOptions)
      for (const auto& Option : KeyOptions())
        Arguments.push_back(Option);
    const auto Result = Run(Arguments, PathOf(Tools));
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    const auto Calls = Xcrun.Calls();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[1].Args,
              (std::vector<std::string>{"notarytool", "submit", "--key", Key, "--key-id",
                                        TTestApiKey::cKeyID, "--issuer", TTestApiKey::cIssuerID,
                                        "--no-progress", Home.Path() + "/work/App.zip"}));
    EXPECT_EQ(Result.Err.find("PRIVATE KEY"), std::string::npos);
  }
}

// The key is checked before any tool runs: pkgbuild does not build a package that then cannot
// be notarized.
TEST_F(TCredentialsCommandTest, AKeyThatCannotBeUsedStopsBeforeAnyTool) {
  ::chmod(Key.c_str(), 0644);
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  auto& PkgBuild = Tools.Tool("/usr/bin/pkgbuild");
  auto Notarize = std::vector<std::string>{"notarize", App, "--cert", "C", "--bundle-id", "B"};
  auto Installer = std::vector<std::string>{"installer",  App,         "--out", Home.Path(),
                                            "--notarize", "--cert",    "C",     "--identifier",
                                            "i",          "--version", "1"};
  for (auto Arguments : {Notarize, Installer}) {
    SCOPED_TRACE(Arguments[0]);
    for (const auto& Option : KeyOptions())
      Arguments.push_back(Option);
    const auto Result = Run(Arguments, PathOf(Tools));
    EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
    EXPECT_NE(Result.Err.find("chmod 600 \"" + Key + "\""), std::string::npos) << Result.Err;
  }
  EXPECT_EQ(Xcrun.CallCount(), 0u);
  EXPECT_EQ(PkgBuild.CallCount(), 0u);
  // Two kinds at once is a usage error.
  auto Both = Notarize;
  Both.insert(Both.end(), {"--apple-id", "dev@example.com", "--api-key-id", "AB12CD34EF"});
  const auto Result = Run(Both);
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_NE(Result.Err.find("give one kind of credentials"), std::string::npos) << Result.Err;
}

TEST_F(TCredentialsCommandTest, StoreKeepsThePasswordInTheSecretStoreOnly) {
  WriteOptions({{"port", 9001}});
  TFakeTools Tools;
  auto& SecretTool = Tools.Program("secret-tool");
  const std::string Input = std::string(cPassword) + "\n";
  const auto Result =
      Run({"credentials", "store", "--apple-id", "dev@example.com"}, PathOf(Tools), &Input);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Result.Out,
            "Stored the app-specific password of dev@example.com in the Secret Service\n");
  const auto Calls = SecretTool.Calls();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Input, cPassword);
  for (const auto& Arg : Calls[0].Args)
    EXPECT_EQ(Arg.find(cPassword), std::string::npos);
  const TJSON Options = this->Options();
  EXPECT_EQ(Options.at("appleIDDefault"), "dev@example.com");
  EXPECT_EQ(Options.at("appSpecificPasswordDefault"), "");
  EXPECT_EQ(Options.at("port"), 9001);
  EXPECT_EQ(Result.Err.find(cPassword), std::string::npos);
  // Without a Secret Service the file keeps it, and says so.
  TFakeTools NoStore;
  const auto Kept =
      Run({"credentials", "store", "--apple-id", "dev@example.com"}, PathOf(NoStore), &Input);
  EXPECT_EQ(Kept.ExitCode, 0) << Kept.Err;
  EXPECT_NE(Kept.Out.find("stays in options.json"), std::string::npos) << Kept.Out;
  EXPECT_EQ(this->Options().at("appSpecificPasswordDefault"), cPassword);
  EXPECT_EQ(Kept.Out.find(cPassword), std::string::npos) << Kept.Out;
}

TEST_F(TCredentialsCommandTest, StoreSetsAnApiKeyOnlyAfterCheckingIt) {
  WriteOptions(TJSON::object());
  std::vector<std::string> Arguments{"credentials", "store"};
  for (const auto& Option : KeyOptions())
    Arguments.push_back(Option);
  const std::string Other =
      TTestApiKey::Write(Home.Path() + "/keys", 0600, "AuthKey_QQ11QQ11QQ.p8");
  auto Wrong = Arguments;
  Wrong.back() = Other;
  const auto Refused = Run(Wrong);
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_NE(Refused.Err.find("is named for the key ID QQ11QQ11QQ, not AB12CD34EF"),
            std::string::npos)
      << Refused.Err;
  EXPECT_EQ(Options().at("apiKeyID"), "");
  const auto Result = Run(Arguments);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Options().at("apiKeyID"), TTestApiKey::cKeyID);
  EXPECT_EQ(Options().at("apiIssuerID"), TTestApiKey::cIssuerID);
  EXPECT_EQ(Options().at("apiKeyPath"), Key);
  EXPECT_EQ(Result.Out.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(TCredentialsCommandTest, CheckAsksTheNotaryServiceWithTheConfiguredCredentials) {
  const struct {
    std::string Name;
    TJSON Options;
    TFakeAnswer History;
    int ExitCode;
    std::string Out;
    std::vector<std::string> Credentials;
  } Cases[] = {
      {"Apple ID, valid",
       {{"appleIDDefault", "dev@example.com"}, {"providerDefault", "TEAM123"}},
       {.StdOut = "No submission history.\n"},
       0,
       "Apple ID and password: valid\n",
       {"--apple-id", "dev@example.com", "--password", cPassword, "--team-id", "TEAM123"}},
      {"Apple ID, refused",
       {{"appleIDDefault", "dev@example.com"}, {"providerDefault", "TEAM123"}},
       {.StdErr = "Error: HTTP status code: 401. Invalid credentials.\n", .ExitCode = 69},
       1,
       "Apple ID and password: refused (401)\n",
       {"--apple-id", "dev@example.com", "--password", cPassword, "--team-id", "TEAM123"}},
      {"API key, no network",
       KeySettings(),
       {.StdErr = "Error: The Internet connection appears to be offline.\n", .ExitCode = 1},
       1,
       "API key: Error: The Internet connection appears to be offline.\n",
       {"--key", Key, "--key-id", TTestApiKey::cKeyID, "--issuer", TTestApiKey::cIssuerID}},
      {"keychain profile",
       {{"notaryKeychainProfile", "Tavro"}},
       {.StdErr = "Error: No Keychain password item found for profile: Tavro\n", .ExitCode = 1},
       1,
       "keychain profile: Error: No Keychain password item found for profile: Tavro\n",
       {"--keychain-profile", "Tavro"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteOptions(Case.Options);
    TFakeTools Tools;
    Tools.Program("secret-tool").Answer(std::string(cPassword));
    auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
    Xcrun.Answer(Case.History);
    const auto Result = Run({"credentials", "check"}, PathOf(Tools));
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
    EXPECT_EQ(Result.Out, Case.Out);
    ASSERT_EQ(Xcrun.CallCount(), 1u);
    std::vector<std::string> Expected{"notarytool", "history"};
    Expected.insert(Expected.end(), Case.Credentials.begin(), Case.Credentials.end());
    EXPECT_EQ(Xcrun.Calls()[0].Args, Expected);
    EXPECT_EQ(Result.Out.find(cPassword), std::string::npos);
    EXPECT_EQ(Result.Err.find(cPassword), std::string::npos) << Result.Err;
  }
  // A key file that others can read is refused before notarytool is asked.
  ::chmod(Key.c_str(), 0644);
  WriteOptions(KeySettings());
  TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  const auto Result = Run({"credentials", "check"}, PathOf(Tools));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_NE(Result.Out.find("chmod 600"), std::string::npos) << Result.Out;
  EXPECT_EQ(Xcrun.CallCount(), 0u);
}

TEST_F(TCredentialsCommandTest, ForgetRemovesThePasswordAndTheKeySettings) {
  TJSON Settings = KeySettings();
  Settings["appleIDDefault"] = "dev@example.com";
  Settings["appSpecificPasswordDefault"] = cPassword;
  WriteOptions(Settings);
  TFakeTools Tools;
  auto& SecretTool = Tools.Program("secret-tool");
  const auto Result = Run({"credentials", "forget"}, PathOf(Tools));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  ASSERT_EQ(SecretTool.CallCount(), 1u);
  EXPECT_EQ(SecretTool.Calls()[0].Args,
            (std::vector<std::string>{"clear", "service", "Tavro", "account", "dev@example.com"}));
  const TJSON Options = this->Options();
  EXPECT_EQ(Options.at("appSpecificPasswordDefault"), "");
  EXPECT_EQ(Options.at("apiKeyID"), "");
  EXPECT_EQ(Options.at("apiKeyPath"), "");
  EXPECT_EQ(Options.at("appleIDDefault"), "dev@example.com");
  EXPECT_TRUE(fs::exists(Key)) << "the key's own file is the user's";
}

// The doctor's credentials section: a fix per problem, no secret.
TEST_F(TCredentialsCommandTest, DoctorChecksTheCredentials) {
  struct TCase {
    std::string Name;
    TJSON Options;
    bool SecretTool;
    std::string Line;
    std::string Fix;
  };
  TJSON InFile = {{"appleIDDefault", "dev@example.com"}, {"appSpecificPasswordDefault", cPassword}};
  const TCase Cases[] = {
      {"key readable by others", KeySettings(), false, "fail    Credentials: The API key file",
       "        fix: chmod 600 \"" + Key + "\""},
      {"password in options.json", InFile, false,
       "warning Credentials: the app-specific password of dev@example.com is kept in "
       "options.json: no secret store could be reached",
       "        fix: install libsecret-tools (sudo apt-get install libsecret-tools) and run a "
       "Secret Service in the session (GNOME Keyring or KeePassXC), then run \"tavro credentials "
       "store\""},
      {"password stored",
       {{"appleIDDefault", "dev@example.com"}},
       true,
       "ok      Credentials: Apple ID dev@example.com, its app-specific password in the Secret "
       "Service",
       ""},
  };
  ::chmod(Key.c_str(), 0644);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeMac Mac(Home.Path());
    WriteOptions(Case.Options);
    if (Case.SecretTool)
      Mac.Tools.Program("secret-tool").Answer(std::string(cPassword));
    Mac.Tools.Tool("/usr/bin/xcrun")
        .When("notarytool history *")
        .Answer("No submission history.\n");
    const auto Result = Run({"doctor"}, PathOf(Mac.Tools));
    const auto All = Lines(Result.Out);
    const auto Line = std::find_if(
        All.begin(), All.end(), [&](const std::string& L) { return L.rfind(Case.Line, 0) == 0; });
    ASSERT_NE(Line, All.end()) << Result.Out;
    if (!Case.Fix.empty()) {
      ASSERT_NE(Line + 1, All.end());
      EXPECT_EQ(*(Line + 1), Case.Fix);
    }
    EXPECT_EQ(Result.Out.find(cPassword), std::string::npos) << Result.Out;
    EXPECT_EQ(Result.Out.find("PRIVATE KEY"), std::string::npos);
  }
}

} // namespace
