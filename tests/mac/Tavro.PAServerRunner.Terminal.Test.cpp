#include "OV.RunProcess.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;

using namespace Tavro;

namespace {

using TArgs = std::vector<std::string>;

constexpr const char* cScriptStart = "tell application \"Terminal\" to do script \"";
constexpr const char* cScriptEnd = "\" activate";

// What Terminal is asked to type into its shell: the text of the script's string literal, read
// by AppleScript's rules (a backslash takes the next character as it is, or stands for a line
// break, tab or return), when the literal ends exactly where the script's last part begins.
std::optional<std::string> DoScriptCommand(const std::string& AScript) {
  if (AScript.rfind(cScriptStart, 0) != 0)
    return std::nullopt;
  std::string Command;
  size_t I = std::string(cScriptStart).size();
  for (; I < AScript.size() && AScript[I] != '"'; ++I) {
    char C = AScript[I];
    if (C == '\\' && I + 1 < AScript.size()) {
      C = AScript[++I];
      C = C == 'n' ? '\n' : C == 't' ? '\t' : C == 'r' ? '\r' : C;
    }
    Command += C;
  }
  if (AScript.substr(I) != cScriptEnd)
    return std::nullopt;
  return Command;
}

class TerminalRunnerTest : public testing::Test {
protected:
  TerminalRunnerTest() { TLogger::AddListener(FLog); }
  ~TerminalRunnerTest() override { TLogger::RemoveListener(FLog); }

  // The arguments osascript received for one start.
  TArgs RunAndRecord(const std::string& AAppPath, int APort) {
    auto& OsaScript = FTools.Tool("/usr/bin/osascript");
    const size_t Before = OsaScript.CallCount();
    FRunner->RunServer(AAppPath, APort);
    EXPECT_EQ(OsaScript.CallCount(), Before + 1);
    return OsaScript.CallCount() == Before + 1 ? OsaScript.Calls().back().Args : TArgs();
  }

  Tavro::Test::TTempHome FHome;
  Tavro::Test::TFakeTools FTools;
  std::shared_ptr<Tavro::Test::TLogRecorder> FLog = std::make_shared<Tavro::Test::TLogRecorder>();
  std::shared_ptr<TPAServerRunner> FRunner = TPAServerRunner::Create();
};

} // namespace

TEST_F(TerminalRunnerTest, TheScriptIsTheOneArgumentAfterE) {
  const std::string Script = "tell application \"Terminal\" to do script \"'/Applications/PAServer "
                             "23.0.app/Contents/MacOS/paserver' '-port=64211'\" activate";
  EXPECT_EQ(RunAndRecord("/Applications/PAServer 23.0.app", 64211), (TArgs{"-e", Script}));
  EXPECT_TRUE(FLog->Contains("Executing: /usr/bin/osascript -e " + OV::QuoteParam(Script)));
  EXPECT_EQ(DoScriptCommand(Script),
            "'/Applications/PAServer 23.0.app/Contents/MacOS/paserver' '-port=64211'");
}

// A path made to end the script's string and the shell's word: the shell that Terminal hands the
// command to still runs the server of that path with its port, and nothing else.
TEST_F(TerminalRunnerTest, APathThatTriesToEndTheScriptStaysInert) {
  const std::string Home = FHome.Path();
  const std::string AppPath = Home + "/x\"; do shell script \"touch " + Home +
                              "/pwned-script\" --\"/it's $(touch " + Home +
                              "/pwned-shell)\\\" `true`/PAServer.app";
  const std::string Server = AppPath + "/Contents/MacOS/paserver";
  fs::create_directories(fs::path(Server).parent_path());
  Tavro::Test::WriteFile(Server,
                         "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + Home + "/ran\"\n");
  fs::permissions(Server, fs::perms::owner_all);

  const TArgs Args = RunAndRecord(AppPath, 64211);
  ASSERT_EQ(Args.size(), 2u);
  EXPECT_EQ(Args[0], "-e");
  const std::optional<std::string> Command = DoScriptCommand(Args[1]);
  ASSERT_TRUE(Command) << Args[1];

  std::string Output;
  EXPECT_EQ(OV::TRunProcessSync::Run("/bin/sh", "-c " + OV::QuoteParam(*Command), Output), 0)
      << Output;
  EXPECT_EQ(Tavro::Test::ReadFile(Home + "/ran"), Server + "\n-port=64211\n");
  EXPECT_FALSE(fs::exists(Home + "/pwned-script"));
  EXPECT_FALSE(fs::exists(Home + "/pwned-shell"));
}

TEST_F(TerminalRunnerTest, AFailedScriptLogsAppleScriptsOwnMessage) {
  struct TCase {
    std::string StdErr;
    int ExitCode;
    std::string Line;
    // What the window is told after the log line's text, if anything.
    std::string Added{};
  };
  // A refused permission says where to grant it as well.
  const TCase Cases[] = {
      {"0:95: execution error: Not authorized to send Apple events to Terminal. (-1743)\n", 1,
       "Script Error: Not authorized to send Apple events to Terminal.",
       "\n" + TPAServerRunner::AutomationRefusedText()},
      {"31:37: syntax error: Expected end of line but found identifier. (-2741)\n", 1,
       "Script Error: Expected end of line but found identifier."},
      {"osascript: no such component \"AppleScript\"\n", 1,
       "Script Error: osascript: no such component \"AppleScript\""},
  };
  auto& OsaScript = FTools.Tool("/usr/bin/osascript");
  for (const TCase& Case : Cases)
    OsaScript.Answer("", Case.ExitCode, Case.StdErr);
  for (const TCase& Case : Cases) {
    EXPECT_EQ("Script Error: " + FRunner->RunServer("/Applications/PAServer.app", 64211),
              Case.Line + Case.Added)
        << "the window is told what the log says";
    EXPECT_TRUE(FLog->Contains(Case.Line)) << Case.Line;
  }
  EXPECT_NE(TPAServerRunner::AutomationRefusedText().find(
                "System Settings \u203a Privacy & Security \u203a Automation"),
            std::string::npos);
}

// Terminal that is not running and does not come up for the script (-600) is started as the Dock
// would, and the script goes to it once more.
TEST_F(TerminalRunnerTest, TerminalThatIsNotRunningIsStartedAndAskedAgain) {
  auto& OsaScript =
      FTools.Tool("/usr/bin/osascript")
          .Answer("", 1, "0:95: execution error: Application isn\u2019t running. (-600)\n")
          .Answer("tab 1 of window id 4711\n");
  auto& Open = FTools.Tool("/usr/bin/open");
  EXPECT_EQ(FRunner->RunServer("/Applications/PAServer.app", 64211), "");
  ASSERT_EQ(Open.CallCount(), 1u);
  EXPECT_EQ(Open.Calls()[0].Args, (TArgs{"-b", "com.apple.Terminal"}));
  ASSERT_EQ(OsaScript.CallCount(), 2u);
  EXPECT_EQ(OsaScript.Calls()[0].Args, OsaScript.Calls()[1].Args);
  for (const std::string& Line : FLog->Lines())
    EXPECT_EQ(Line.find("Script Error"), std::string::npos) << Line;
}

TEST_F(TerminalRunnerTest, TerminalThatCannotBeStartedGivesTheScriptsError) {
  auto& OsaScript =
      FTools.Tool("/usr/bin/osascript")
          .Answer("", 1, "0:95: execution error: Application isn\u2019t running. (-600)\n");
  FTools.Tool("/usr/bin/open").Answer("", 1, "Unable to find application\n");
  EXPECT_EQ(FRunner->RunServer("/Applications/PAServer.app", 64211),
            "Application isn\u2019t running.");
  EXPECT_EQ(OsaScript.CallCount(), 1u);
}

TEST_F(TerminalRunnerTest, ASuccessfulScriptLogsNoError) {
  FTools.Tool("/usr/bin/osascript").Answer("tab 1 of window id 4711\n");
  EXPECT_EQ(FRunner->RunServer("/Applications/PAServer.app", 64211), "") << "nothing to tell";
  for (const std::string& Line : FLog->Lines())
    EXPECT_EQ(Line.find("Script Error"), std::string::npos) << Line;
}

TEST_F(TerminalRunnerTest, AMissingOsaScriptIsLoggedAsAScriptErrorAndAnswered) {
  EXPECT_EQ(FRunner->RunServer("/Applications/PAServer.app", 64211),
            "/usr/bin/osascript could not be started");
  EXPECT_TRUE(FLog->Contains("Script Error: /usr/bin/osascript could not be started"));
}
