#include "OV.UIThread.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.UI.h"

#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TFakeTools;
using Tavro::Test::TScopedEnv;
using Tavro::Test::TTempHome;

namespace {

using TArgs = std::vector<std::string>;

// A fake terminal on a PATH of its own, with TERMINAL unset, in a home of the test's own.
class PAServerRunnerTest : public ::testing::Test {
protected:
  PAServerRunnerTest() { TLogger::AddListener(FLog); }
  ~PAServerRunnerTest() override { TLogger::RemoveListener(FLog); }

  // Starts the server of AAppPath and answers the arguments the terminal APath received.
  TArgs RunAndRecord(const std::string& AProgram, const std::string& AAppPath, int APort = 64211) {
    auto& Terminal = FTools.Program(AProgram);
    FRunner->RunServer(AAppPath, APort);
    // The terminal is started detached: its call is recorded once it ran.
    EXPECT_TRUE(ProcessEventsUntil([&] { return Terminal.FinishedCallCount() == 1; }));
    return Terminal.FinishedCallCount() == 1 ? Terminal.Calls()[0].Args : TArgs();
  }

  TTempHome FHome;
  TFakeTools FTools;
  TScopedEnv FPath{"PATH", FTools.BinFolder()};
  TScopedEnv FTerminal{"TERMINAL", std::nullopt};
  std::shared_ptr<Tavro::Test::TLogRecorder> FLog = std::make_shared<Tavro::Test::TLogRecorder>();
  std::shared_ptr<TPAServerRunner> FRunner = TPAServerRunner::Create();
};

} // namespace

TEST_F(PAServerRunnerTest, ThePathWithABlankReachesTheTerminalAsOneArgument) {
  EXPECT_EQ(
      RunAndRecord("x-terminal-emulator", "/Applications/PAServer 23.0.app"),
      (TArgs{"-e", "/Applications/PAServer 23.0.app/Contents/MacOS/paserver", "-port=64211"}));
  EXPECT_TRUE(FLog->Contains("Executing: " + FTools.BinFolder() +
                             "/x-terminal-emulator -e \"/Applications/PAServer "
                             "23.0.app/Contents/MacOS/paserver\" \"-port=64211\""));
}

TEST_F(PAServerRunnerTest, AQuoteOrSemicolonInThePathRunsNothingElse) {
  // The terminal starts in this process's working folder, where a command that ran would write.
  const fs::path Previous = fs::current_path();
  const std::string Folder = FHome.Path() + "/work";
  fs::create_directories(Folder);
  fs::current_path(Folder);
  const std::string AppPath = "/tmp/a\"; touch x; \"/$(touch y)/PAServer.app";
  EXPECT_EQ(RunAndRecord("x-terminal-emulator", AppPath, 8),
            (TArgs{"-e", AppPath + "/Contents/MacOS/paserver", "-port=8"}));
  EXPECT_FALSE(fs::exists(Folder + "/x"));
  EXPECT_FALSE(fs::exists(Folder + "/y"));
  fs::current_path(Previous);
}

TEST_F(PAServerRunnerTest, EachTerminalGetsTheOptionAfterWhichItRunsACommand) {
  struct TCase {
    std::string Program;
    std::string Option;
  };
  for (const TCase& Case : std::vector<TCase>{{"gnome-terminal", "--"},
                                              {"konsole", "-e"},
                                              {"xfce4-terminal", "-x"},
                                              {"xterm", "-e"}}) {
    SCOPED_TRACE(Case.Program);
    TFakeTools Tools;
    TScopedEnv Path("PATH", Tools.BinFolder());
    auto& Terminal = Tools.Program(Case.Program);
    FRunner->RunServer("/A.app", 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Terminal.FinishedCallCount() == 1; }));
    EXPECT_EQ(Terminal.Calls()[0].Args,
              (TArgs{Case.Option, "/A.app/Contents/MacOS/paserver", "-port=1"}));
  }
}

TEST_F(PAServerRunnerTest, TERMINALIsPreferredByNameOrPath) {
  FTools.Program("x-terminal-emulator");
  auto& Chosen = FTools.Program("my-term");
  {
    TScopedEnv Terminal("TERMINAL", "my-term");
    EXPECT_EQ(RunAndRecord("my-term", "/A.app"),
              (TArgs{"-e", "/A.app/Contents/MacOS/paserver", "-port=64211"}));
  }
  TScopedEnv Terminal("TERMINAL", Chosen.File());
  FRunner->RunServer("/B.app", 2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Chosen.FinishedCallCount() == 2; }));
  EXPECT_EQ(Chosen.Calls()[1].Args, (TArgs{"-e", "/B.app/Contents/MacOS/paserver", "-port=2"}));
  EXPECT_EQ(FTools.Program("x-terminal-emulator").CallCount(), 0u);
}

TEST_F(PAServerRunnerTest, AMissingTerminalIsLoggedAsAScriptErrorAndAnswered) {
  const std::string NoTerminal = FRunner->RunServer("/A.app", 1);
  std::string NotFound;
  {
    TScopedEnv Terminal("TERMINAL", "no-such-term");
    NotFound = FRunner->RunServer("/A.app", 1);
  }
  EXPECT_EQ(
      NoTerminal,
      "No terminal emulator was found; install a terminal such as xterm or gnome-terminal, or set "
      "TERMINAL to one");
  EXPECT_EQ(NotFound, "The terminal no-such-term named by TERMINAL was not found; install it, or "
                      "set TERMINAL to a terminal that is installed");
  const auto Lines = FLog->LinesWithLevels();
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0].first, "Script Error: " + NoTerminal);
  EXPECT_EQ(Lines[0].second, TLogLevel::Normal);
  EXPECT_EQ(Lines[1].first, "Script Error: " + NotFound);
}

// A terminal that is there but does not start (here its interpreter is missing) is named, with
// what to do.
TEST_F(PAServerRunnerTest, ATerminalThatDoesNotStartIsNamedWithWhatToDo) {
  const std::string Broken = FHome.Path() + "/broken-term";
  Tavro::Test::WriteFile(Broken, "#!/no/such/interpreter\n");
  fs::permissions(Broken, fs::perms::owner_all);
  TScopedEnv Terminal("TERMINAL", Broken);
  const std::string Error = FRunner->RunServer("/A.app", 1);
  EXPECT_EQ(Error, "The terminal " + Broken +
                       " could not be started; check that it starts on its own, or set TERMINAL "
                       "to another terminal");
  const auto Lines = FLog->LinesWithLevels();
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.back().first, "Script Error: " + Error);
}

TEST_F(PAServerRunnerTest, AnInstallationIsABundleWithItsServerOrHereAFolderHoldingIt) {
  const std::string Root = FHome.Path() + "/servers";
  const auto MakeFile = [](const std::string& APath, fs::perms APerms) {
    fs::create_directories(fs::path(APath).parent_path());
    Tavro::Test::WriteFile(APath, "#!/bin/sh\n");
    fs::permissions(APath, APerms);
  };
  const auto Executable = fs::perms::owner_all;
  MakeFile(Root + "/PAServer.app/Contents/MacOS/paserver", Executable);
  MakeFile(Root + "/PAServer-linux/paserver", Executable);
  MakeFile(Root + "/NotRunnable/paserver", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(Root + "/Other.app/Contents/MacOS");
  struct TCase {
    std::string Folder;
    std::string Executable;
  };
  for (const TCase& Case :
       std::vector<TCase>{{"PAServer.app", "/PAServer.app/Contents/MacOS/paserver"},
                          {"PAServer-linux", "/PAServer-linux/paserver"},
                          {"NotRunnable", ""},
                          {"Other.app", ""},
                          {"Missing", ""}}) {
    SCOPED_TRACE(Case.Folder);
    EXPECT_EQ(TPAServerRunner::ServerExecutable(Root + "/" + Case.Folder),
              Case.Executable.empty() ? "" : Root + Case.Executable);
  }
  // A folder holding the server is started by that executable.
  EXPECT_EQ(RunAndRecord("x-terminal-emulator", Root + "/PAServer-linux", 7),
            (TArgs{"-e", Root + "/PAServer-linux/paserver", "-port=7"}));
}

TEST_F(PAServerRunnerTest, IsServerRunningReadsTheProcessListAtOnce) {
  TFakeTools Tools;
  Tools.Tool("/bin/ps").Answer(
      "COMMAND\n/sbin/init\n/applications/paserver.app/Contents/MacOS/paserver -port=1\n");
  EXPECT_TRUE(FRunner->IsServerRunning(TPAServer{"/Applications/PAServer.app", 64211}));
  EXPECT_FALSE(FRunner->IsServerRunning(TPAServer{"/Applications/Other.app", 64211}));
}

TEST_F(PAServerRunnerTest, PermissionIsAlwaysGranted) {
  EXPECT_TRUE(FRunner->RequestPermission());
}

namespace {

// The system's answers to the permission question, one per question, the last one repeated.
struct TPermissionCase {
  std::string Name;
  std::vector<OV::TOSStatus> Answers;
  Tavro::Test::TFakeAnswer Open{};
  bool Granted = false;
  // A part of the reason given.
  std::string Reason{};
  size_t Questions = 0;
  bool OpensTerminal = false;
};

} // namespace

// macOS answers procNotFound while Terminal is not running: that is no refusal. Terminal is
// started and asked again until it answers; a refusal says where to grant the permission.
TEST_F(PAServerRunnerTest, TheAutomationQuestionStartsTerminalWhenItIsNotRunning) {
  const std::string Settings = "System Settings \u203a Privacy & Security \u203a Automation";
  const std::vector<TPermissionCase> Cases = {
      {.Name = "granted", .Answers = {0}, .Granted = true, .Questions = 1},
      {.Name = "refused", .Answers = {-1743}, .Reason = Settings, .Questions = 1},
      {.Name = "Terminal not running, then granted",
       .Answers = {-600, -600, 0},
       .Granted = true,
       .Questions = 3,
       .OpensTerminal = true},
      {.Name = "Terminal not running, then refused",
       .Answers = {-600, -1743},
       .Reason = Settings,
       .Questions = 2,
       .OpensTerminal = true},
      {.Name = "Terminal never comes up",
       .Answers = {-600},
       .Reason = "Terminal did not start",
       .Questions = 1 + TPAServerRunner::cTerminalStartPolls,
       .OpensTerminal = true},
      {.Name = "Terminal cannot be started",
       .Answers = {-600},
       .Open = {.StdErr = "Unable to find application with identifier com.apple.Terminal\n",
                .ExitCode = 1},
       .Reason = "Terminal could not be started: Unable to find application with identifier "
                 "com.apple.Terminal",
       .Questions = 1,
       .OpensTerminal = true},
      {.Name = "another error", .Answers = {-1712}, .Reason = "(error -1712)", .Questions = 1},
  };
  for (const TPermissionCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeTools Tools;
    auto& Open = Tools.Tool("/usr/bin/open").Answer(Case.Open);
    size_t Questions = 0;
    size_t Waits = 0;
    TPAServerRunner::SetPermissionSeams(
        [&] { return Case.Answers[std::min(Questions++, Case.Answers.size() - 1)]; },
        [&] { ++Waits; });
    const bool Granted = FRunner->RequestPermission();
    TPAServerRunner::SetPermissionSeams({}, {});
    EXPECT_EQ(Granted, Case.Granted);
    EXPECT_EQ(Questions, Case.Questions);
    EXPECT_EQ(Waits, Case.OpensTerminal && Case.Open.ExitCode == 0 ? Questions - 1 : 0u);
    if (Case.Granted)
      EXPECT_EQ(FRunner->PermissionRefusal(), "");
    else
      EXPECT_NE(FRunner->PermissionRefusal().find(Case.Reason), std::string::npos)
          << FRunner->PermissionRefusal();
    ASSERT_EQ(Open.CallCount(), Case.OpensTerminal ? 1u : 0u);
    if (Case.OpensTerminal) {
      EXPECT_EQ(Open.Calls()[0].Args, (TArgs{"-b", "com.apple.Terminal"}));
      EXPECT_TRUE(FLog->Contains("Executing: /usr/bin/open -b com.apple.Terminal"));
    }
  }
}

TEST_F(PAServerRunnerTest, TheRunningCheckMatchesThePSLineIgnoringCaseOnTheUIThread) {
  struct TCase {
    std::string Line;
    bool Matches;
  };
  for (const TCase& Case :
       std::vector<TCase>{{"/applications/paserver.app/Contents/MacOS/paserver -port=64211", true},
                          {"/Applications/PAServer.app/Contents/MacOS/paserver", true},
                          {"/bin/sh /Applications/PAServer.app/Contents/MacOS/paserver", false},
                          {"/Applications/PAServer.app/Contents/MacOS/other", false}}) {
    SCOPED_TRACE(Case.Line);
    TFakeTools Tools;
    auto& PS = Tools.Tool("/bin/ps").Answer("COMMAND\n/sbin/init\n" + Case.Line + "\n");
    auto Runner = TPAServerRunner::Create();
    std::vector<std::string> Reports;
    Runner->OnServerIsRunning = [&](const std::string& APath) {
      EXPECT_TRUE(OV::TUIThread::IsCurrent());
      Reports.push_back(APath);
    };
    ASSERT_TRUE(Runner->CheckServer(TPAServer{"/Applications/PAServer.app", 64211}));
    EXPECT_TRUE(Reports.empty()) << "never reported inline";
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return PS.FinishedCallCount() == 1 && !Runner->IsChecking(); }));
    // Whatever was queued by the end of the run has been handled by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(PS.Calls()[0].Args, (TArgs{"-e", "-o", "command"}));
    EXPECT_EQ(Reports, Case.Matches
                           ? std::vector<std::string>{"/Applications/PAServer.app/Contents/MacOS/"
                                                      "paserver"}
                           : std::vector<std::string>{});
  }
}

TEST_F(PAServerRunnerTest, ACheckThatCannotStartPSAnswersFalse) {
  // The fake tool root holds no ps.
  EXPECT_FALSE(FRunner->CheckServer(TPAServer{"/Applications/PAServer.app", 64211}));
}

TEST(StrToFourCharCodeTest, FourCharactersMakeTheCodeAnyOtherLengthZero) {
  EXPECT_EQ(StrToFourCharCode("aevt"), 0x61657674u);
  EXPECT_EQ(StrToFourCharCode("odoc"), 0x6F646F63u);
  for (const std::string Text : {"", "aev", "aevtx"})
    EXPECT_EQ(StrToFourCharCode(Text), 0u) << Text;
}

TEST(PAServerRunnerScriptTest, ThePermissionEventAsksTerminalToOpenDocuments) {
  const OV::TAppleEvent Event = TPAServerRunner::PermissionEvent();
  EXPECT_EQ(Event.TargetBundleIdentifier, "com.apple.terminal");
  EXPECT_EQ(Event.EventClass, StrToFourCharCode("aevt"));
  EXPECT_EQ(Event.EventID, StrToFourCharCode("odoc"));
  EXPECT_EQ(Event.ReturnID, -1);
  EXPECT_EQ(Event.TransactionID, 0);
  EXPECT_EQ(OV::cPermissionSendMode, 83);
}

TEST(PAServerRunnerScriptTest, TheTerminalScriptQuotesThePathForTheShellAndTheScript) {
  EXPECT_EQ(TPAServerRunner::TerminalScript("/Applications/PAServer 23.0.app", 64211),
            "tell application \"Terminal\" to do script \"'/Applications/PAServer "
            "23.0.app/Contents/MacOS/paserver' '-port=64211'\" activate");
  EXPECT_EQ(TPAServerRunner::TerminalScript("/x\"; touch x; \"/it's\\.app", 1),
            "tell application \"Terminal\" to do script \"'/x\\\"; touch x; "
            "\\\"/it'\\\\''s\\\\.app/Contents/MacOS/paserver' '-port=1'\" activate");
  EXPECT_EQ(TPAServerRunner::ShellQuote("a'b $(c)"), "'a'\\''b $(c)'");
}
