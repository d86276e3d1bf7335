// Apple tools that misbehave, run by the real programs over every path that runs one: each answer
// comes, says why the tool failed, keeps a bounded part of what the tool wrote, and no process
// the tool started is left behind.
#include "OV.LogText.h"
#include "OV.RunProcess.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.Xcode.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Tavro::Test::ReadFile;
using Tavro::Test::WriteFile;

namespace {

enum class TFault { Flood, NoNewline, IgnoresStop, BackgroundChild, Missing, NotExecutable, Crash };

struct TFaultCase {
  const char* Name;
  TFault Fault;
  // What the answer or the log says, after the tool's name ("" for a tool that ended by itself).
  std::string Reason;
  // Every tool deadline of the program (seconds): short for a tool that never ends, long for one
  // that takes its time to write what it writes.
  const char* Deadline;
};

constexpr const char* cShortDeadline = "1";
constexpr const char* cLongDeadline = "60";

// The body of a fake tool (a shell script) that misbehaves as AFault says.
std::string ScriptOf(TFault AFault) {
  switch (AFault) {
  case TFault::Flood:
    // 2 GiB made by a loop as it is read, never a file.
    return "yes 'a line of a tool that writes without end' | head -c 2147483648\nexit 1\n";
  case TFault::NoNewline:
    return "head -c 209715200 /dev/zero | tr '\\0' x\nexit 1\n";
  case TFault::IgnoresStop:
    return "trap '' TERM\necho started\nwhile :; do sleep 1; done\n";
  case TFault::BackgroundChild:
    // The background child holds the tool's output open long after the tool has ended.
    return "sleep 300 &\necho output\nexit 1\n";
  case TFault::Crash:
    return "echo partial\nkill -SEGV $$\n";
  default:
    return "exit 0\n";
  }
}

const TFaultCase cFaults[] = {
    // Marked where it is cut: "… N bytes not kept", "… (N bytes)" for a line.
    {"Flood", TFault::Flood, "\u2026 ", cLongDeadline},
    {"NoNewline", TFault::NoNewline, "\u2026 ", cLongDeadline},
    {"IgnoresStop", TFault::IgnoresStop, " ended after 1 s without finishing", cShortDeadline},
    {"BackgroundChild", TFault::BackgroundChild, "", cShortDeadline},
    {"Missing", TFault::Missing, " could not be started: not found", cShortDeadline},
    {"NotExecutable", TFault::NotExecutable, " could not be started: not executable",
     cShortDeadline},
    {"Crash", TFault::Crash, " killed by signal 11 (SIGSEGV)", cShortDeadline},
};

// The ways the programs run an Apple tool.
enum class TPath { SDKs, Upload, Install, Profiles, Archive, IpaCommand };

struct TPathCase {
  const char* Name;
  TPath Path;
  // The tool that misbehaves, by its macOS path, and the name reasons give it.
  const char* Tool;
  const char* ToolName;
};

const TPathCase cPaths[] = {
    {"SDKs", TPath::SDKs, "/usr/bin/xcode-select", "xcode-select"},
    {"Upload", TPath::Upload, "/usr/bin/xcrun", "xcrun altool"},
    {"Install", TPath::Install, "/usr/bin/xcrun", "xcrun devicectl"},
    {"Profiles", TPath::Profiles, "/usr/bin/security", "security"},
    {"Archive", TPath::Archive, "/usr/bin/xcodebuild", "xcodebuild"},
    {"IpaCommand", TPath::IpaCommand, "/usr/bin/xcodebuild", "xcodebuild"},
};

bool IsZombieOrGone(pid_t APid) {
  std::ifstream Stat("/proc/" + std::to_string(APid) + "/stat");
  std::string Text;
  if (!std::getline(Stat, Text))
    return true;
  const size_t Close = Text.rfind(')');
  return Close == std::string::npos || Close + 2 >= Text.size() || Text[Close + 2] == 'Z';
}

// Processes that run with ARoot as their tool root, but AExcept: what the program started (every
// child inherits the variable) and left running.
std::vector<pid_t> ProcessesOfRoot(const std::string& ARoot, pid_t AExcept) {
  const std::string Entry = std::string(OV::cToolRootVariable) + "=" + ARoot;
  std::vector<pid_t> Found;
  DIR* Proc = opendir("/proc");
  if (!Proc)
    return Found;
  while (const dirent* Item = readdir(Proc)) {
    const pid_t Pid = static_cast<pid_t>(std::atoi(Item->d_name));
    if (Pid <= 0 || Pid == AExcept || Pid == getpid() || IsZombieOrGone(Pid))
      continue;
    std::ifstream Environ("/proc/" + std::to_string(Pid) + "/environ", std::ios::binary);
    std::string Variable;
    while (std::getline(Environ, Variable, '\0'))
      if (Variable == Entry) {
        Found.push_back(Pid);
        break;
      }
  }
  closedir(Proc);
  return Found;
}

// Waits a little for processes that were killed to be gone; what is still there then is left.
std::vector<pid_t> LeftOver(const std::string& ARoot, pid_t AExcept) {
  std::vector<pid_t> Found;
  for (int I = 0; I < 500; ++I) {
    Found = ProcessesOfRoot(ARoot, AExcept);
    if (Found.empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Found;
}

std::vector<std::string> LinesOf(const std::string& AText) {
  std::vector<std::string> Lines;
  std::istringstream Stream(AText);
  for (std::string Line; std::getline(Stream, Line);)
    Lines.push_back(Line);
  return Lines;
}

class TMisbehavingToolTest : public testing::TestWithParam<std::tuple<TPathCase, TFaultCase>> {
protected:
  void SetUp() override {
    Root = Home.Path() + "/tools";
    fs::create_directories(Root + "/usr/bin");
    Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
    fs::create_directories(Home.Path() + "/Public/tavro");
  }

  void WriteOptions() {
    Tavro::Test::WriteOwnerOnlyFile(Home.Path() + "/Public/tavro/options.json",
                                    "{\"port\":" + std::to_string(Port) +
                                        ",\"appleIDDefault\":\"cfg@example.com\","
                                        "\"appSpecificPasswordDefault\":\"pw\"}");
  }

  // The service, serving on Port. A port found free may be taken by another program before the
  // service binds it (tests run side by side): the service then ends, and another port is tried.
  bool StartService(const char* ADeadline) {
    for (int Attempt = 0; Attempt < 5; ++Attempt) {
      Port = Tavro::Test::FreePort();
      WriteOptions();
      FService = Start({}, ADeadline);
      bool Ended = false;
      if (WaitForLog("Server is now: Active on Port: " + std::to_string(Port), FService, &Ended))
        return true;
      if (!Ended) {
        kill(FService, SIGKILL);
        waitpid(FService, nullptr, 0);
      }
      FService = -1;
    }
    return false;
  }

  void TearDown() override {
    if (FService > 0) {
      kill(FService, SIGKILL);
      waitpid(FService, nullptr, 0);
    }
    for (const pid_t Pid : ProcessesOfRoot(Root, -1))
      kill(Pid, SIGKILL);
  }

  // Every tool of the Mac answers as a working one does, but AAsked, which misbehaves.
  void MakeTools(const std::string& AAsked, TFault AFault) {
    const std::string Developer = Home.Path() + "/Xcode.app/Contents/Developer";
    Tavro::Test::MakeSDK(Developer, {});
    const auto Write = [&](const std::string& ATool, const std::string& ABody, fs::perms AMode) {
      WriteFile(Root + ATool, "#!/bin/sh\n" + ABody);
      fs::permissions(Root + ATool, AMode);
    };
    for (const char* Tool : OV::cAppleToolPaths)
      if (Tool != AAsked)
        Write(Tool,
              Tool == std::string("/usr/bin/xcode-select") ? "echo '" + Developer + "'\n"
                                                           : "exit 0\n",
              fs::perms(0755));
    if (AFault == TFault::Missing)
      return;
    Write(AAsked, ScriptOf(AFault),
          AFault == TFault::NotExecutable ? fs::perms(0644) : fs::perms(0755));
  }

  void MakeApp(const std::string& APath) {
    Tavro::Test::TBundleFixture Fixture;
    Tavro::Test::TProfileFixture Profile;
    Profile.Kind = Tavro::Test::TFixtureKind::AdHoc;
    Profile.ExpirationDate = static_cast<int64_t>(std::time(nullptr)) + 100 * 86400;
    Fixture.Profile = Profile;
    Tavro::Test::MakeBundle(APath, Fixture);
  }

  // The program with the test's home and tools; its standard error goes to the log file.
  pid_t Start(const std::vector<std::string>& AArguments, const char* ADeadline) {
    const pid_t Pid = fork();
    if (Pid == 0) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("JOURNAL_STREAM");
      setenv("HOME", Home.Path().c_str(), 1);
      setenv(OV::cToolRootVariable, Root.c_str(), 1);
      setenv(OV::cToolDeadlineVariable, ADeadline, 1);
      const int Log = ::open(LogFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(Log, STDERR_FILENO);
      const int Null = ::open("/dev/null", O_RDWR);
      dup2(Null, STDIN_FILENO);
      dup2(Null, STDOUT_FILENO);
      closefrom(STDERR_FILENO + 1);
      std::vector<std::string> Arguments = AArguments;
      std::vector<char*> Argv{const_cast<char*>(TAVRO_SERVICE_PROGRAM)};
      for (auto& Argument : Arguments)
        Argv.push_back(Argument.data());
      Argv.push_back(nullptr);
      execv(TAVRO_SERVICE_PROGRAM, Argv.data());
      _exit(127);
    }
    return Pid;
  }

  std::string LogFile() const { return Home.Path() + "/program.log"; }

  // False when the log does not say it within the guard time, or AProgram has ended first (it
  // is reaped then, and *AEnded set).
  bool WaitForLog(const std::string& APart, pid_t AProgram = -1, bool* AEnded = nullptr) {
    for (int I = 0; I < 2000; ++I) {
      if (ReadFile(LogFile()).find(APart) != std::string::npos)
        return true;
      if (AProgram > 0 && waitpid(AProgram, nullptr, WNOHANG) == AProgram) {
        if (AEnded)
          *AEnded = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit status of the program, -1 when it has not ended within the guard time.
  static int WaitFor(pid_t APid) {
    for (int I = 0; I < 6000; ++I) {
      int Status = 0;
      if (waitpid(APid, &Status, WNOHANG) == APid)
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Serves one request with the service; the answer's body, or nullopt when none came.
  std::optional<std::string> Serve(TPath APath, const char* ADeadline) {
    if (!StartService(ADeadline))
      return std::nullopt;
    httplib::Client Client("127.0.0.1", Port);
    // A guard against a hang, not a measure: every deadline here is a second or two.
    Client.set_read_timeout(120, 0);
    const char* Json = "application/json";
    auto Response = [&] {
      switch (APath) {
      case TPath::SDKs:
        return Client.Get("/xcode/sdks");
      case TPath::Upload:
        return Client.Post("/altool/uploadipa",
                           R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})", Json);
      case TPath::Install:
      case TPath::Archive:
        return Client.Post(
            "/xcode/deployios",
            std::string(R"({"user":"dev","profile":"MyMac","filename":"Game.app",)") +
                R"("deviceid":"00008101-000A1B2C3D4E5F60","buildkind":)" +
                (APath == TPath::Install ? "2}" : "0}"),
            Json);
      default:
        return Client.Get("/profiles/profiles");
      }
    }();
    if (!Response)
      return std::nullopt;
    return Response->body;
  }

  Tavro::Test::TTempHome Home;
  std::string Root;
  std::string Scratch;
  int Port = 0;
  pid_t FService = -1;
};

TEST_P(TMisbehavingToolTest, AnswersWithTheReasonKeepsLittleAndLeavesNoProcess) {
  const auto& [Path, Fault] = GetParam();
  MakeTools(Path.Tool, Fault.Fault);
  switch (Path.Path) {
  case TPath::Upload:
    WriteFile(Scratch + "/Game.ipa", "ipa");
    break;
  case TPath::Install:
  case TPath::Archive:
    MakeApp(Scratch + "/Game.app");
    break;
  case TPath::Profiles:
    // Only what this process cannot read goes to the tool.
    WriteFile(Home.Path() + "/Library/MobileDevice/Provisioning Profiles/odd.mobileprovision",
              "not a signed profile");
    break;
  case TPath::IpaCommand:
    MakeApp(Home.Path() + "/build/Game.app");
    break;
  default:
    break;
  }

  std::string Answer;
  if (Path.Path == TPath::IpaCommand) {
    const pid_t Command = Start({"ipa", Home.Path() + "/build/Game.app"}, Fault.Deadline);
    EXPECT_EQ(WaitFor(Command), 1) << "the command ends, and fails";
    Answer = ReadFile(LogFile());
    EXPECT_NE(Answer.find("Building the IPA of "), std::string::npos) << Answer.substr(0, 2000);
    EXPECT_TRUE(LeftOver(Root, -1).empty()) << "a process of the tool outlived the command";
  } else {
    const auto Body = Serve(Path.Path, Fault.Deadline);
    ASSERT_TRUE(Body.has_value()) << "no answer came";
    Answer = *Body;
    EXPECT_EQ(Answer.rfind("{\"StatusCode\":", 0), 0u) << Answer.substr(0, 2000);
    EXPECT_TRUE(LeftOver(Root, FService).empty()) << "a process of the tool outlived the request";
  }
  // What the tool wrote is kept up to a bound, in the answer as in each line of the log.
  EXPECT_LT(Answer.size(), OV::cMaxKeptBytes + 1024 * 1024);
  if (!Fault.Reason.empty()) {
    const std::string Reason = Fault.Fault == TFault::Flood || Fault.Fault == TFault::NoNewline
                                   ? Fault.Reason
                                   : Path.ToolName + Fault.Reason;
    const std::string Log = ReadFile(LogFile());
    EXPECT_TRUE(Answer.find(Reason) != std::string::npos || Log.find(Reason) != std::string::npos)
        << "the reason \"" << Reason
        << "\" is neither answered nor logged: " << Answer.substr(0, 2000) << "\n"
        << Log.substr(0, 4000);
  }
  if (Path.Path != TPath::IpaCommand && FService > 0) {
    kill(FService, SIGTERM);
    EXPECT_EQ(WaitFor(FService), 0);
    FService = -1;
  }
  for (const std::string& Line : LinesOf(ReadFile(LogFile())))
    EXPECT_LT(Line.size(), 4 * OV::TLogText::cMaxLineBytes + 1024) << Line.substr(0, 200);
  EXPECT_TRUE(ProcessesOfRoot(Root, -1).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryPath, TMisbehavingToolTest,
                         testing::Combine(testing::ValuesIn(cPaths), testing::ValuesIn(cFaults)),
                         [](const auto& AInfo) {
                           return std::string(std::get<0>(AInfo.param).Name) + "_" +
                                  std::get<1>(AInfo.param).Name;
                         });

// SIGHUP while a request waits for a tool that ignores SIGTERM: the service stops in order, as
// on SIGTERM (exit status 0), and the tool and its children are gone.
TEST_F(TMisbehavingToolTest, SighupDuringAToolRunStopsInOrder) {
  MakeTools("/usr/bin/xcrun", TFault::IgnoresStop);
  WriteFile(Scratch + "/Game.ipa", "ipa");
  // Long enough for the signal to come first.
  ASSERT_TRUE(StartService("30"));
  std::thread Client([this] {
    httplib::Client Upload("127.0.0.1", Port);
    Upload.set_read_timeout(60, 0);
    Upload.Post("/altool/uploadipa", R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})",
                "application/json");
  });
  for (int I = 0; I < 2000 && ProcessesOfRoot(Root, FService).empty(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ProcessesOfRoot(Root, FService).empty()) << "the tool never started";
  kill(FService, SIGHUP);
  EXPECT_EQ(WaitFor(FService), 0);
  FService = -1;
  Client.join();
  EXPECT_TRUE(LeftOver(Root, -1).empty());
  EXPECT_NE(ReadFile(LogFile()).find("Shutting down"), std::string::npos);
}

// A client that goes away while its request runs a tool that never ends: the tool is stopped
// then, not at its deadline, and the log says why.
TEST_F(TMisbehavingToolTest, AClientThatGoesAwayStopsItsTools) {
  MakeTools("/usr/bin/xcrun", TFault::IgnoresStop);
  WriteFile(Scratch + "/Game.ipa", "ipa");
  ASSERT_TRUE(StartService("30"));
  {
    httplib::Client Upload("127.0.0.1", Port);
    // The client gives up long before the tool's deadline would stop it.
    Upload.set_read_timeout(0, 300 * 1000);
    Upload.Post("/altool/uploadipa", R"({"user":"dev","profile":"MyMac","filename":"Game.ipa"})",
                "application/json");
  }
  EXPECT_TRUE(WaitForLog("xcrun altool was stopped: the client went away")) << ReadFile(LogFile());
  EXPECT_TRUE(LeftOver(Root, FService).empty());
}

// Ctrl-C during "tavro ipa" while its export never ends: the tool and its children are stopped,
// the command says why and ends with 128 + SIGINT.
TEST_F(TMisbehavingToolTest, ASignalStopsTheToolsOfACommand) {
  MakeTools("/usr/bin/xcodebuild", TFault::IgnoresStop);
  MakeApp(Home.Path() + "/build/Game.app");
  const pid_t Command = Start({"ipa", Home.Path() + "/build/Game.app"}, "30");
  for (int I = 0; I < 2000 && ProcessesOfRoot(Root, Command).empty(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ProcessesOfRoot(Root, Command).empty()) << "the tool never started";
  kill(Command, SIGINT);
  EXPECT_EQ(WaitFor(Command), 128 + SIGINT);
  EXPECT_TRUE(LeftOver(Root, -1).empty());
  // The tool running at the signal was stopped; the command starts no other one after it.
  EXPECT_NE(ReadFile(LogFile()).find("Building the IPA of "), std::string::npos);
  EXPECT_NE(ReadFile(LogFile()).find("xcodebuild could not be started: the program is ending"),
            std::string::npos)
      << ReadFile(LogFile());
}

} // namespace
