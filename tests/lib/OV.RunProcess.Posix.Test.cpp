// The process runner with real child processes: scripts in a temporary folder and fake tools.
#include "OV.CancelToken.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace OV;
using namespace std::chrono_literals;
using Tavro::Test::ReadFile;
using Tavro::Test::WriteFile;
using TStrings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr auto cPatience = 60s;

// What an asynchronous run reports, collected from the runner's threads. Made before the runner,
// so that it outlives every handler call.
class TRecorder {
public:
  void Attach(TRunProcess& ARunner) {
    ARunner.SetOnProcessOutput([this](TBaseRunProcess*, const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FLines.push_back(ALine);
      FChanged.notify_all();
    });
    ARunner.SetOnProcessTerminated([this](TBaseRunProcess*, uint32_t ACode) {
      std::lock_guard Guard(FLock);
      FCodes.push_back(ACode);
      FTerminatedAtLines.push_back(FLines.size());
      FChanged.notify_all();
    });
  }
  // Waits for ACount termination events; false when they do not come in time.
  bool WaitTerminated(size_t ACount = 1) {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, cPatience, [&] { return FCodes.size() >= ACount; });
  }
  bool WaitLine(const std::string& ALine) {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, cPatience, [&] {
      return std::find(FLines.begin(), FLines.end(), ALine) != FLines.end();
    });
  }
  TStrings Lines() {
    std::lock_guard Guard(FLock);
    return FLines;
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard Guard(FLock);
    return FCodes;
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  TStrings FLines;
  std::vector<uint32_t> FCodes;
  std::vector<size_t> FTerminatedAtLines;
};

// Lines that reach the system log while the object lives.
class TLogCapture {
public:
  TLogCapture() {
    TPlatformOSLog::SetMirror([this](const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FLines.push_back(ALine);
    });
  }
  ~TLogCapture() { TPlatformOSLog::SetMirror(nullptr); }
  TStrings Lines() {
    std::lock_guard Guard(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  TStrings FLines;
};

class RunProcessTest : public testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "tavro-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FDir = fs::canonical(Template).string();
  }
  void TearDown() override { fs::remove_all(FDir); }

  // An executable shell script in the test folder.
  std::string Script(const std::string& AName, const std::string& ABody) {
    const std::string Path = FDir + "/" + AName;
    WriteFile(Path, "#!/bin/sh\n" + ABody);
    fs::permissions(Path, fs::perms::owner_all);
    return Path;
  }

  std::string FDir;
};

// Runs AScript through a fresh runner and waits for its end.
struct TRunResult {
  TStrings Lines;
  uint32_t Code = 0;
};

TRunResult RunToEnd(const std::string& ACmd, const std::string& AParams = "",
                    const std::string& ACurrentPath = "") {
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetCommandLine(ACmd);
  Runner.SetParams(AParams);
  Runner.SetCurrentPath(ACurrentPath);
  EXPECT_TRUE(Runner.Run());
  EXPECT_TRUE(Recorder.WaitTerminated());
  EXPECT_FALSE(Runner.IsRunning());
  EXPECT_EQ(Runner.ExitCode(), Recorder.Codes().at(0));
  return {Recorder.Lines(), Recorder.Codes().at(0)};
}

TEST_F(RunProcessTest, RaisesOneEventPerLineOfBothStreams) {
  const auto Tool = Script("lines.sh", "printf 'one\\ntwo\\r\\n\\nthree'\n"
                                       "sleep 0.2\n"
                                       "printf 'err\\n' >&2\n"
                                       "exit 7\n");
  const TRunResult Result = RunToEnd(Tool);
  // "three" has no break yet when "err" comes: a line is delivered once it is complete, or when
  // its stream ends.
  EXPECT_EQ(Result.Lines, (TStrings{"one", "two", "", "err", "three"}));
  EXPECT_EQ(Result.Code, 7u);
}

TEST_F(RunProcessTest, LineWrittenInPiecesArrivesWhole) {
  const auto Tool = Script("pieces.sh", "printf 'first half'\n"
                                        "sleep 0.3\n"
                                        "printf ', second half\\r'\n"
                                        "sleep 0.3\n"
                                        "printf '\\nnext\\n'\n");
  EXPECT_EQ(RunToEnd(Tool).Lines, (TStrings{"first half, second half", "next"}));
}

TEST_F(RunProcessTest, PassesArgumentsAndWorkingFolder) {
  const auto Tool = Script("args.sh", "pwd -P\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
  const TRunResult Result =
      RunToEnd(Tool, "-x " + QuoteParam("a \"b\" c") + "  " + QuoteParam(""), FDir);
  EXPECT_EQ(Result.Lines, (TStrings{FDir, "[-x]", "[a \"b\" c]", "[]", "[]"}));
}

TEST_F(RunProcessTest, TerminateStopsOutputAndReportsAllOnes) {
  // The child still writes after the request to stop; none of that may arrive.
  const auto Tool = Script("stop.sh", "trap 'echo after; exit 3' TERM\n"
                                      "echo started\n"
                                      "while :; do sleep 0.05; done\n");
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetCommandLine(Tool);
  ASSERT_TRUE(Runner.Run());
  ASSERT_TRUE(Recorder.WaitLine("started"));
  EXPECT_TRUE(Runner.IsRunning());
  Runner.Terminate();
  EXPECT_TRUE(Runner.IsTerminated());
  EXPECT_FALSE(Runner.IsRunning());
  ASSERT_TRUE(Recorder.WaitTerminated());
  EXPECT_EQ(Recorder.Lines(), TStrings{"started"});
  EXPECT_EQ(Recorder.Codes(), std::vector<uint32_t>{4294967295u});
  EXPECT_EQ(Runner.ExitCode(), 4294967295u);
}

TEST_F(RunProcessTest, RunsAgainFromInsideTheTerminationHandler) {
  const auto Tool = Script("again.sh", "echo \"$1 $$\"\n");
  std::mutex Lock;
  std::condition_variable Done;
  TStrings Lines;
  std::vector<uint32_t> Codes;
  std::vector<bool> Restarted;
  TRunProcess Runner;
  Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string& ALine) {
    std::lock_guard Guard(Lock);
    Lines.push_back(ALine);
  });
  Runner.SetOnProcessTerminated([&](TBaseRunProcess* ASender, uint32_t ACode) {
    auto* Self = static_cast<TRunProcess*>(ASender);
    bool Again = false;
    {
      std::lock_guard Guard(Lock);
      Codes.push_back(ACode);
      Again = Codes.size() < 3;
    }
    if (Again) {
      Self->SetParams("run" + std::to_string(Codes.size() + 1));
      const bool Started = Self->Run();
      std::lock_guard Guard(Lock);
      Restarted.push_back(Started);
    }
    std::lock_guard Guard(Lock);
    Done.notify_all();
  });
  Runner.SetCommandLine(Tool + " run1");
  ASSERT_TRUE(Runner.Run());
  std::unique_lock Guard(Lock);
  ASSERT_TRUE(Done.wait_for(Guard, cPatience, [&] { return Codes.size() == 3; }));
  EXPECT_EQ(Codes, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(Restarted, (std::vector<bool>{true, true}));
  ASSERT_EQ(Lines.size(), 3u);
  // A fresh child each time: its own process id after the run's name.
  TStrings Pids;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const std::string Prefix = "run" + std::to_string(I + 1) + " ";
    ASSERT_EQ(Lines[I].rfind(Prefix, 0), 0u) << Lines[I];
    Pids.push_back(Lines[I].substr(Prefix.size()));
  }
  EXPECT_NE(Pids[0], Pids[1]);
  EXPECT_NE(Pids[1], Pids[2]);
}

TEST_F(RunProcessTest, OutputFileGetsTheWholeStandardOutputAndNoEvents) {
  // More than a pipe holds, with standard error beside it, neither reaching the events.
  const auto Tool =
      Script("file.sh", "i=0\n"
                        "while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                        "echo noise >&2\n");
  std::string Expected;
  for (int I = 0; I < 20000; ++I)
    Expected += "line " + std::to_string(I) + "\n";
  const std::string Output = FDir + "/out.plist";
  WriteFile(Output, "earlier content");
  std::string AtTermination;
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t ACode) {
    AtTermination = ReadFile(Output);
    std::lock_guard Guard(Recorder.FLock);
    Recorder.FCodes.push_back(ACode);
    Recorder.FChanged.notify_all();
  });
  Runner.SetCommandLine(Tool);
  Runner.SetOutputFileName(Output);
  ASSERT_TRUE(Runner.Run());
  ASSERT_TRUE(Recorder.WaitTerminated());
  EXPECT_EQ(Recorder.Codes(), std::vector<uint32_t>{0});
  EXPECT_TRUE(Recorder.Lines().empty());
  EXPECT_EQ(AtTermination, Expected);
  // Nothing but the output itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 2);
}

TEST_F(RunProcessTest, OutputThatCannotBeKeptIsReportedAsAllOnes) {
  // The output's folder disappears while the child runs: its output cannot replace the file.
  const auto Tool = Script("late.sh", "sleep 0.3\necho content\n");
  const std::string Folder = FDir + "/out";
  fs::create_directories(Folder);
  TLogCapture Log;
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetCommandLine(Tool);
  Runner.SetOutputFileName(Folder + "/decoded.plist");
  ASSERT_TRUE(Runner.Run());
  fs::remove_all(Folder);
  ASSERT_TRUE(Recorder.WaitTerminated());
  EXPECT_EQ(Recorder.Codes(), std::vector<uint32_t>{4294967295u});
  EXPECT_EQ(Log.Lines(), TStrings{"DEBUG: TRunProcess: the output could not be written to \"" +
                                  Folder + "/decoded.plist\""});
  EXPECT_FALSE(fs::exists(Folder));
}

TEST_F(RunProcessTest, MissingOutputFolderFailsTheRun) {
  TLogCapture Log;
  TRunProcess Runner;
  Runner.SetCommandLine(Script("ok.sh", "echo hi\n"));
  Runner.SetOutputFileName(FDir + "/no/decoded.plist");
  EXPECT_FALSE(Runner.Run());
  EXPECT_EQ(Log.Lines(), TStrings{"DEBUG: TRunProcess: cannot create the output file \"" + FDir +
                                  "/no/decoded.plist\""});
}

TEST_F(RunProcessTest, MissingExecutableFailsWithoutEvents) {
  TLogCapture Log;
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetCommandLine(FDir + "/missing");
  EXPECT_FALSE(Runner.Run());
  EXPECT_FALSE(Runner.IsRunning());
  EXPECT_FALSE(Runner.IsTerminated());
  WriteFile(FDir + "/plain.txt", "not executable");
  Runner.SetCommandLine(FDir + "/plain.txt");
  EXPECT_FALSE(Runner.Run());
  Runner.SetCommandLine(FDir);
  EXPECT_FALSE(Runner.Run());
  Runner.Terminate();
  EXPECT_EQ(Log.Lines(),
            (TStrings{"DEBUG: isExecutableFileAtPath for \"" + FDir + "/missing\" is FALSE",
                      "DEBUG: isExecutableFileAtPath for \"" + FDir + "/plain.txt\" is FALSE",
                      "DEBUG: isExecutableFileAtPath for \"" + FDir + "\" is FALSE",
                      "DEBUG: TRunProcess.Terminate (FTask = nil)"}));
  EXPECT_TRUE(Runner.IsTerminated());
  EXPECT_TRUE(Recorder.Codes().empty());
}

TEST_F(RunProcessTest, LaunchFailureIsReported) {
  TLogCapture Log;
  TRunProcess Runner;
  Runner.SetCommandLine(Script("ok.sh", "exit 0\n"));
  Runner.SetCurrentPath(FDir + "/no-such-folder");
  EXPECT_FALSE(Runner.Run());
  EXPECT_EQ(Log.Lines(), TStrings{"DEBUG: FTask.launchAndReturnError returned FALSE"});
}

TEST_F(RunProcessTest, DestroyedRunnerRaisesNothingMore) {
  const auto Tool = Script("slow.sh", "echo started\nsleep 0.5\necho late\n");
  std::atomic<int> LateEvents{0};
  {
    TRecorder Recorder;
    TRunProcess Runner;
    Recorder.Attach(Runner);
    Runner.SetCommandLine(Tool);
    ASSERT_TRUE(Runner.Run());
    ASSERT_TRUE(Recorder.WaitLine("started"));
    Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string&) { ++LateEvents; });
    Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t) { ++LateEvents; });
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(LateEvents, 0);
}

TEST_F(RunProcessTest, RunningAgainDropsThePreviousChild) {
  const auto Slow = Script("slow.sh", "echo started\nsleep 0.5\necho late\n");
  const auto Quick = Script("quick.sh", "echo quick\n");
  TRecorder Recorder;
  TRunProcess Runner;
  Recorder.Attach(Runner);
  Runner.SetCommandLine(Slow);
  ASSERT_TRUE(Runner.Run());
  ASSERT_TRUE(Recorder.WaitLine("started"));
  Runner.SetCommandLine(Quick);
  ASSERT_TRUE(Runner.Run());
  ASSERT_TRUE(Recorder.WaitTerminated());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Recorder.Lines(), (TStrings{"started", "quick"}));
  EXPECT_EQ(Recorder.Codes(), std::vector<uint32_t>{0});
}

TEST_F(RunProcessTest, TheEndOfTheRunBeforeNeverMarksTheNextOneTerminated) {
  // The first run's last line is held in its handler until the next Run is called and waits for
  // that handler; the first run's end then comes while the next Run is under way.
  const auto Quick = Script("quick.sh", "echo last\n");
  const auto Long = Script("long.sh", "exec sleep 30\n");
  for (int Round = 0; Round < 10; ++Round) {
    SCOPED_TRACE(Round);
    std::mutex Lock;
    std::condition_variable Changed;
    bool InHandler = false;
    bool Starting = false;
    TRunProcess Runner;
    Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string&) {
      std::unique_lock Guard(Lock);
      InHandler = true;
      Changed.notify_all();
      Changed.wait_for(Guard, cPatience, [&] { return Starting; });
      Guard.unlock();
      // Long enough for the next Run to be waiting for this handler.
      std::this_thread::sleep_for(50ms);
    });
    Runner.SetCommandLine(Quick);
    ASSERT_TRUE(Runner.Run());
    {
      std::unique_lock Guard(Lock);
      ASSERT_TRUE(Changed.wait_for(Guard, cPatience, [&] { return InHandler; }));
      Starting = true;
      Changed.notify_all();
    }
    Runner.SetCommandLine(Long);
    ASSERT_TRUE(Runner.Run());
    EXPECT_FALSE(Runner.IsTerminated());
    EXPECT_TRUE(Runner.IsRunning());
    Runner.Terminate();
    EXPECT_TRUE(Runner.IsTerminated());
    EXPECT_FALSE(Runner.IsRunning());
  }
}

TEST_F(RunProcessTest, DetachEventsWaitsForTheRunningHandlerAndEndsTheEvents) {
  const auto Tool = Script("two.sh", "echo one\nsleep 0.3\necho two\n");
  std::mutex Lock;
  std::condition_variable Changed;
  bool InHandler = false;
  bool Release = false;
  TStrings Lines;
  std::atomic<int> Ends{0};
  TRunProcess Runner;
  Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string& ALine) {
    std::unique_lock Guard(Lock);
    Lines.push_back(ALine);
    InHandler = true;
    Changed.notify_all();
    Changed.wait_for(Guard, cPatience, [&] { return Release; });
  });
  Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t) { ++Ends; });
  Runner.SetCommandLine(Tool);
  ASSERT_TRUE(Runner.Run());
  {
    std::unique_lock Guard(Lock);
    ASSERT_TRUE(Changed.wait_for(Guard, cPatience, [&] { return InHandler; }));
  }
  std::atomic<bool> Detached{false};
  std::thread Owner([&] {
    Runner.DetachEvents();
    Detached = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(Detached) << "returned while the handler was still running";
  {
    std::lock_guard Guard(Lock);
    Release = true;
    Changed.notify_all();
  }
  Owner.join();
  EXPECT_TRUE(Detached);
  const auto Deadline = std::chrono::steady_clock::now() + cPatience;
  while (Runner.IsRunning() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Runner.IsRunning());
  std::lock_guard Guard(Lock);
  EXPECT_EQ(Lines, TStrings{"one"});
  EXPECT_EQ(Ends, 0);
}

TEST_F(RunProcessTest, InvalidUTF8BecomesReplacementCharacters) {
  const auto Tool = Script("latin1.sh", "printf 'caf\\351\\n'\n");
  EXPECT_EQ(RunToEnd(Tool).Lines, TStrings{"caf\xEF\xBF\xBD"});
}

struct TSyncCase {
  std::string Name;
  std::string Body;
  int Status;
  std::string Output;
  bool ErrorWithOutput = false;
};

void PrintTo(const TSyncCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class RunProcessSyncTest : public RunProcessTest, public testing::WithParamInterface<TSyncCase> {};

TEST_P(RunProcessSyncTest, ReturnsStatusAndOutput) {
  const auto Tool = Script("tool.sh", GetParam().Body);
  std::string Output = "stale";
  EXPECT_EQ(TRunProcessSync::Run(Tool, "", Output,
                                 TRunOptions{.ErrorWithOutput = GetParam().ErrorWithOutput}),
            GetParam().Status);
  EXPECT_EQ(Output, GetParam().Output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProcessSyncTest,
    testing::Values(
        TSyncCase{"OutputOnSuccess", "printf 'a\\nb\\n'; echo noise >&2", 0, "a\nb\n"},
        TSyncCase{"ErrorOnlyWhenFailingWithoutOutput", "echo 'bad thing' >&2; exit 1", 1,
                  "bad thing\n"},
        TSyncCase{"ErrorDroppedOnSuccess", "echo 'warning' >&2; exit 0", 0, ""},
        TSyncCase{"FailureKeepsBothStreams", "echo out; echo err >&2; exit 2", 2, "out\nerr\n"},
        TSyncCase{"FailureKeepsTheOrderOfLines",
                  "echo 'Conducting checks'; sleep 0.2; echo 'Error: HTTP status code: 401.' >&2; "
                  "sleep 0.2; echo 'still here'; exit 69",
                  69, "Conducting checks\nError: HTTP status code: 401.\nstill here\n"},
        TSyncCase{"FailureKeepsLinesWhole",
                  "printf 'prog'; sleep 0.2; echo 'reason' >&2; sleep 0.2; printf 'ress\\n'; "
                  "exit 1",
                  1, "reason\nprogress\n"},
        TSyncCase{"FailureWithUnfinishedLines", "printf out; printf err >&2; exit 1", 1,
                  "out\nerr"},
        TSyncCase{"SignalEndsChild", "kill -KILL $$", 137, "tool.sh killed by signal 9 (SIGKILL)"},
        TSyncCase{"SignalAfterOutput", "echo partial; kill -SEGV $$", 139,
                  "partial\ntool.sh killed by signal 11 (SIGSEGV)"},
        TSyncCase{"StandardInputIsEmpty", "cat; echo done", 0, "done\n"},
        TSyncCase{"InvalidUTF8Replaced", "printf 'caf\\351'", 0, "caf\xEF\xBF\xBD"},
        TSyncCase{"MergedKeepsTheOrderWritten", "echo one; echo two >&2; echo three; echo four >&2",
                  0, "one\ntwo\nthree\nfour\n", true},
        TSyncCase{"MergedReportOnErrorOnly", "echo 'No errors.' >&2", 0, "No errors.\n", true},
        TSyncCase{"MergedFailure", "echo out; echo 'ERROR: no' >&2; exit 3", 3, "out\nERROR: no\n",
                  true}),
    [](const auto& AInfo) { return AInfo.param.Name; });

TEST_F(RunProcessTest, SyncRunUsesTheWorkingFolder) {
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(Script("pwd.sh", "pwd -P\n"), "", Output, FDir), 0);
  EXPECT_EQ(Output, FDir + "\n");
}

TEST_F(RunProcessTest, SyncRunThatCannotLaunchReturnsMinusOne) {
  std::string Output = "stale";
  EXPECT_EQ(TRunProcessSync::Run(FDir + "/missing", "-x", Output), -1);
  EXPECT_EQ(Output, "missing could not be started: not found");
  EXPECT_EQ(TRunProcessSync::Run(Script("ok.sh", "echo hi\n"), "", Output, FDir + "/nowhere"), -1);
  EXPECT_EQ(Output, "ok.sh could not be started: not found");
  const std::string Plain = FDir + "/plain.sh";
  WriteFile(Plain, "echo hi\n");
  fs::permissions(Plain, fs::perms(0644));
  const OV::TRunResult Result = TRunProcessSync::Execute(Plain, "");
  EXPECT_EQ(Result.Status, -1);
  EXPECT_EQ(Result.End, TRunEnd::NotStarted);
  EXPECT_EQ(Result.Reason, "plain.sh could not be started: not executable");
}

// The extra environment of a synchronous run, seen through env(1) started directly, so that
// entries arrive exactly as the child got them (a shell would fold duplicates).
constexpr const char* cTestVariablePrefix = "TAVRO_RUN_TEST_";
constexpr const char* cInherited = "TAVRO_RUN_TEST_INHERITED";
constexpr const char* cAdded = "TAVRO_RUN_TEST_ADDED";

// Entries of a NUL-separated environment listing, split into the test's own variables (sorted)
// and all the others (in order).
struct TEnvironmentListing {
  TStrings Own;
  TStrings Others;
};

TEnvironmentListing SplitEnvironment(const TStrings& AEntries) {
  TEnvironmentListing Listing;
  for (const auto& Entry : AEntries)
    (Entry.rfind(cTestVariablePrefix, 0) == 0 ? Listing.Own : Listing.Others).push_back(Entry);
  std::sort(Listing.Own.begin(), Listing.Own.end());
  return Listing;
}

TStrings OwnEnvironment() {
  TStrings Entries;
  for (char** Entry = environ; *Entry; ++Entry)
    Entries.emplace_back(*Entry);
  return Entries;
}

struct TEnvironmentCase {
  std::string Name;
  std::vector<TEnvironmentVariable> Extra;
  TStrings Seen;
};

void PrintTo(const TEnvironmentCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class RunProcessEnvironmentTest : public RunProcessTest,
                                  public testing::WithParamInterface<TEnvironmentCase> {
protected:
  void SetUp() override {
    RunProcessTest::SetUp();
    setenv(cInherited, "inherited", 1);
  }
  void TearDown() override {
    unsetenv(cInherited);
    RunProcessTest::TearDown();
  }
};

TEST_P(RunProcessEnvironmentTest, ExtraVariablesLieOverTheInheritedOnes) {
  std::string Output;
  ASSERT_EQ(TRunProcessSync::Run("/usr/bin/env", "-0", Output,
                                 TRunOptions{.Environment = GetParam().Extra}),
            0);
  TStrings Entries;
  for (size_t Start = 0, End; (End = Output.find('\0', Start)) != std::string::npos;
       Start = End + 1)
    Entries.push_back(Output.substr(Start, End - Start));
  const TEnvironmentListing Child = SplitEnvironment(Entries);
  EXPECT_EQ(Child.Own, GetParam().Seen);
  // Everything else is inherited as it is.
  EXPECT_EQ(Child.Others, SplitEnvironment(OwnEnvironment()).Others);
  // Our own environment is left alone.
  EXPECT_STREQ(std::getenv(cInherited), "inherited");
  EXPECT_EQ(std::getenv(cAdded), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProcessEnvironmentTest,
    testing::Values(
        TEnvironmentCase{"NothingExtra", {}, {"TAVRO_RUN_TEST_INHERITED=inherited"}},
        TEnvironmentCase{
            "Added",
            {{cAdded, "a \"b\"\nc=d"}},
            {"TAVRO_RUN_TEST_ADDED=a \"b\"\nc=d", "TAVRO_RUN_TEST_INHERITED=inherited"}},
        TEnvironmentCase{"EmptyValueIsStillSet",
                         {{cAdded, ""}},
                         {"TAVRO_RUN_TEST_ADDED=", "TAVRO_RUN_TEST_INHERITED=inherited"}},
        TEnvironmentCase{
            "InheritedReplaced", {{cInherited, "replaced"}}, {"TAVRO_RUN_TEST_INHERITED=replaced"}},
        TEnvironmentCase{"LaterOfTwoEqualNamesCounts",
                         {{cAdded, "first"}, {cInherited, "replaced"}, {cAdded, "second"}},
                         {"TAVRO_RUN_TEST_ADDED=second", "TAVRO_RUN_TEST_INHERITED=replaced"}}),
    [](const auto& AInfo) { return AInfo.param.Name; });

TEST_F(RunProcessTest, ExtraVariableWithoutAProperNameLaunchesNothing) {
  Tavro::Test::TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  for (const std::string Name : {"", "A=B", "=B"}) {
    SCOPED_TRACE(Name);
    std::string Output = "stale";
    EXPECT_EQ(TRunProcessSync::Run("/usr/bin/xcrun", "altool", Output,
                                   TRunOptions{.Environment = {{Name, "value"}}}),
              -1);
    EXPECT_EQ(
        Output,
        "xcrun altool could not be started: a variable of its environment has no proper name");
  }
  EXPECT_EQ(Xcrun.CallCount(), 0u);
}

TEST_F(RunProcessTest, ExtraEnvironmentReachesOnlyItsOwnChild) {
  const std::string Ready = FDir + "/ready";
  const std::string Go = FDir + "/go";
  ASSERT_EQ(::mkfifo(Ready.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Go.c_str(), 0600), 0);
  // Held open for reading and writing until the end, so that no open of the child's waits for
  // an other end, whatever happens to the test.
  const int ReadyFd = ::open(Ready.c_str(), O_RDWR | O_CLOEXEC);
  const int GoFd = ::open(Go.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(ReadyFd, 0);
  ASSERT_GE(GoFd, 0);
  const std::string Show = "printf '%s\\n' \"${TAVRO_RUN_TEST_SECRET-unset}\"\n";
  // The first child says it runs, then stays alive until told to end.
  const auto Waiting = Script("waiting.sh", Show + "echo ready > \"$1\"\nread Line < \"$2\"\n");
  std::string FirstOutput;
  int FirstStatus = -1;
  std::thread First([&] {
    FirstStatus = TRunProcessSync::Run(
        Waiting, QuoteParam(Ready) + " " + QuoteParam(Go), FirstOutput,
        TRunOptions{.Environment = {{"TAVRO_RUN_TEST_SECRET", "for the first child"}}});
  });
  pollfd FirstRuns{ReadyFd, POLLIN, 0};
  const bool FirstIsRunning =
      ::poll(&FirstRuns, 1, static_cast<int>(std::chrono::milliseconds(cPatience).count())) == 1;
  std::string SecondOutput;
  const int SecondStatus = TRunProcessSync::Run(Script("plain.sh", Show), "", SecondOutput);
  const bool OwnEnvironmentHasIt = std::getenv("TAVRO_RUN_TEST_SECRET") != nullptr;
  EXPECT_EQ(::write(GoFd, "go\n", 3), 3);
  First.join();
  ::close(ReadyFd);
  ::close(GoFd);
  EXPECT_TRUE(FirstIsRunning);
  EXPECT_EQ(FirstStatus, 0);
  EXPECT_EQ(FirstOutput, "for the first child\n");
  EXPECT_EQ(SecondStatus, 0);
  EXPECT_EQ(SecondOutput, "unset\n");
  EXPECT_FALSE(OwnEnvironmentHasIt);
}

TEST_F(RunProcessTest, RunRedirReplacesTheFileWhole) {
  const std::string Output = FDir + "/decoded.plist";
  WriteFile(Output, "earlier content that is longer than the new one");
  const auto Tool = Script("redir.sh", "echo \"<plist>$1</plist>\"; echo noise >&2; exit 4\n");
  EXPECT_EQ(TRunProcessSync::RunRedir(Tool, QuoteParam("a b"), Output), 4);
  EXPECT_EQ(ReadFile(Output), "<plist>a b</plist>\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 2);
}

TEST_F(RunProcessTest, RunRedirHandsBackTheStandardErrorWhenAsked) {
  const std::string Output = FDir + "/decoded.plist";
  const auto Tool = Script("redir.sh", "echo out; echo \"why: $1\" >&2; exit \"$2\"\n");
  std::string Error = "stale";
  EXPECT_EQ(TRunProcessSync::RunRedir(Tool, "bad 3", Output, "", &Error), 3);
  EXPECT_EQ(Error, "why: bad\n");
  EXPECT_EQ(ReadFile(Output), "out\n");
  EXPECT_EQ(TRunProcessSync::RunRedir(Tool, "fine 0", Output, "", &Error), 0);
  EXPECT_EQ(Error, "why: fine\n");
  EXPECT_EQ(TRunProcessSync::RunRedir(FDir + "/missing", "", Output, "", &Error), -1);
  EXPECT_EQ(Error, "missing could not be started: not found");
}

TEST_F(RunProcessTest, RunRedirLeavesTheFileWhenNothingRuns) {
  const std::string Output = FDir + "/decoded.plist";
  WriteFile(Output, "earlier");
  EXPECT_EQ(TRunProcessSync::RunRedir(FDir + "/missing", "", Output), -1);
  EXPECT_EQ(ReadFile(Output), "earlier");
  EXPECT_EQ(TRunProcessSync::RunRedir(Script("ok.sh", "echo hi\n"), "", FDir + "/no/out.plist"),
            -1);
  EXPECT_FALSE(fs::exists(FDir + "/no"));
}

// 64 MiB written to both streams at the same moment: neither pipe may fill and stall the child.
constexpr size_t cBigSize = 64u * 1024 * 1024;
const std::string cBigBody = "yes 'standard output line' | head -c 67108864 &\n"
                             "yes 'error line' | head -c 67108864 >&2\n"
                             "wait\n";

std::string Repeated(const std::string& ALine, size_t ASize) {
  std::string Text;
  Text.reserve(ASize);
  while (Text.size() < ASize)
    Text += ALine;
  Text.resize(ASize);
  return Text;
}

// What a run keeps of it is bounded: the first cMaxKeptBytes, and the count of the rest.
TEST_F(RunProcessTest, SyncRunDrainsBothStreamsOfABigWriter) {
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(Script("big.sh", cBigBody), "", Output), 0);
  const std::string Marker =
      "\n\u2026 " + std::to_string(cBigSize - cMaxKeptBytes) + " bytes not kept\n";
  ASSERT_EQ(Output.size(), cMaxKeptBytes + Marker.size());
  EXPECT_TRUE(Output == Repeated("standard output line\n", cMaxKeptBytes) + Marker);
}

// A file beyond the bound is not written; one within it is written whole.
TEST_F(RunProcessTest, RunRedirDrainsBothStreamsOfABigWriter) {
  const std::string File = FDir + "/big.out";
  std::string Error;
  EXPECT_EQ(TRunProcessSync::RunRedir(Script("big.sh", cBigBody), "", File, "", &Error), -1);
  EXPECT_FALSE(fs::exists(File));
  EXPECT_THAT(Error, testing::EndsWith("\u2026 " + std::to_string(cBigSize - cMaxKeptBytes) +
                                       " bytes not kept: the output passed 16 MiB, so " + File +
                                       " was not written"));
  constexpr size_t cFitting = 12u * 1024 * 1024;
  const std::string Fitting = "yes 'standard output line' | head -c " + std::to_string(cFitting) +
                              " &\nyes 'error line' | head -c " + std::to_string(cBigSize) +
                              " >&2\nwait\n";
  EXPECT_EQ(TRunProcessSync::RunRedir(Script("fits.sh", Fitting), "", File), 0);
  const std::string Output = ReadFile(File);
  ASSERT_EQ(Output.size(), cFitting);
  EXPECT_TRUE(Output == Repeated("standard output line\n", cFitting));
}

TEST_F(RunProcessTest, AsyncRunDeliversEveryByteOfABigWriter) {
  std::mutex Lock;
  std::condition_variable Done;
  size_t OutputBytes = 0, ErrorBytes = 0, Other = 0;
  bool Ended = false;
  TRunProcess Runner;
  Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string& ALine) {
    std::lock_guard Guard(Lock);
    if (ALine == "standard output line")
      OutputBytes += ALine.size() + 1;
    else if (ALine == "error line")
      ErrorBytes += ALine.size() + 1;
    else
      ++Other;
  });
  Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t) {
    std::lock_guard Guard(Lock);
    Ended = true;
    Done.notify_all();
  });
  Runner.SetCommandLine(Script("big.sh", cBigBody));
  ASSERT_TRUE(Runner.Run());
  std::unique_lock Guard(Lock);
  ASSERT_TRUE(Done.wait_for(Guard, 120s, [&] { return Ended; }));
  // Each stream ends in a partial last line (the size is not a multiple of the line).
  EXPECT_EQ(OutputBytes, cBigSize - cBigSize % 21);
  EXPECT_EQ(ErrorBytes, cBigSize - cBigSize % 11);
  EXPECT_EQ(Other, 2u);
}

TEST_F(RunProcessTest, ChildGetsNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec, as other code in the process might.
  const int Leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(Leaky, 0);
  const int High = ::fcntl(Leaky, F_DUPFD, 77);
  ::close(Leaky);
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run("/bin/ls", "/proc/self/fd", Output), 0);
  ::close(High);
  TStrings Fds;
  for (const auto& Line : SplitLines(Output))
    Fds.push_back(Line);
  // 0 to 2 and the one ls opened to read the folder.
  EXPECT_EQ(Fds, (TStrings{"0", "1", "2", "3"}));
}

TEST_F(RunProcessTest, ChildStartsWithDefaultSignalHandling) {
  const auto Previous = std::signal(SIGPIPE, SIG_IGN);
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run("/bin/grep", "SigIgn /proc/self/status", Output), 0);
  std::signal(SIGPIPE, Previous);
  ASSERT_EQ(Output.rfind("SigIgn:\t", 0), 0u) << Output;
  // The C library keeps its own real-time signals; the standard ones must all be default.
  const unsigned long long Ignored = std::stoull(Output.substr(8), nullptr, 16);
  EXPECT_EQ(Ignored & 0x7FFFFFFFull, 0u) << Output;
}

TEST_F(RunProcessTest, ChildThatLeavesAProcessHoldingItsPipesStillEnds) {
  // The background sleep keeps the pipes open long after the script's end.
  const auto Tool = Script("daemon.sh", "sleep 30 &\necho $!\n");
  std::string Output;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(TRunProcessSync::Run(Tool, "", Output), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 20s);
  ::kill(std::stoi(Output), SIGKILL);
  const TRunResult Result = RunToEnd(Tool);
  ASSERT_EQ(Result.Lines.size(), 1u);
  ::kill(std::stoi(Result.Lines[0]), SIGKILL);
}

TEST_F(RunProcessTest, AppleToolsRunFromTheToolRoot) {
  Tavro::Test::TFakeTools Tools;
  Tools.Tool("/usr/bin/xcrun").Answer("fake xcrun\n");
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run("/usr/bin/xcrun", "notarytool --help", Output), 0);
  EXPECT_EQ(Output, "fake xcrun\n");
  const TRunResult Result = RunToEnd("/usr/bin/xcrun");
  EXPECT_EQ(Result.Lines, TStrings{"fake xcrun"});
  EXPECT_EQ(Tools.Tool("/usr/bin/xcrun").CallCount(), 2u);
  // Other paths are not moved.
  EXPECT_EQ(TRunProcessSync::Run("/bin/echo", "system", Output), 0);
  EXPECT_EQ(Output, "system\n");
}

TEST_F(RunProcessTest, MissingFakeToolKeepsTheMacPathInTheLog) {
  Tavro::Test::TFakeTools Tools;
  TLogCapture Log;
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run("/usr/bin/codesign", "-f", Output), -1);
  TRunProcess Runner;
  Runner.SetCommandLine("/usr/bin/codesign -f");
  EXPECT_FALSE(Runner.Run());
  EXPECT_EQ(Log.Lines(),
            TStrings{"DEBUG: isExecutableFileAtPath for \"/usr/bin/codesign\" is FALSE"});
}

TEST_F(RunProcessTest, QuotedValuesReachTheToolUnchanged) {
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  const TStrings Values = {"/Users/me/My Profiles/a b.mobileprovision",
                           "x\" --evil \"y",
                           "a\"",
                           "",
                           " two  spaces ",
                           "line\nbreak"};
  std::string Params = "cms -D -i";
  for (const auto& Value : Values)
    Params += " " + QuoteParam(Value);
  std::string Output;
  ASSERT_EQ(TRunProcessSync::Run("/usr/bin/security", Params, Output), 0);
  TStrings Expected = {"cms", "-D", "-i"};
  Expected.insert(Expected.end(), Values.begin(), Values.end());
  ASSERT_EQ(Security.CallCount(), 1u);
  EXPECT_EQ(Security.Calls()[0].Args, Expected);
}

// A secret for a tool goes to its standard input, whole, and the input then ends; without Input
// the child reads nothing.
TEST_F(RunProcessTest, InputReachesTheChildsStandardInputAndEnds) {
  const auto Tool = Script("cat.sh", "cat; echo \"<end>\"\n");
  const std::string Secret = "pass \"word\"\nsecond line";
  std::string Output;
  ASSERT_EQ(TRunProcessSync::Run(Tool, "", Output, TRunOptions{.Input = Secret}), 0);
  EXPECT_EQ(Output, Secret + "<end>\n");
  ASSERT_EQ(TRunProcessSync::Run(Tool, "", Output), 0);
  EXPECT_EQ(Output, "<end>\n");
  ASSERT_EQ(TRunProcessSync::Run(Tool, "", Output, TRunOptions{.Input = ""}), 0);
  EXPECT_EQ(Output, "<end>\n");
}

// A child that never reads its input, or is gone before it is written, neither stalls the run
// nor ends this program by SIGPIPE (which it does not ignore here); too long an input is refused.
TEST_F(RunProcessTest, InputToAChildThatDoesNotReadItIsNoHarm) {
  const auto Previous = std::signal(SIGPIPE, SIG_DFL);
  const auto Quiet = Script("quiet.sh", "exec 0<&-\necho done\n");
  std::string Output;
  for (int I = 0; I < 20; ++I) {
    ASSERT_EQ(
        TRunProcessSync::Run(Quiet, "", Output,
                             TRunOptions{.Input = std::string(TRunOptions::cMaxInputBytes, 'x')}),
        0);
    EXPECT_EQ(Output, "done\n");
  }
  EXPECT_EQ(
      TRunProcessSync::Run(Quiet, "", Output,
                           TRunOptions{.Input = std::string(TRunOptions::cMaxInputBytes + 1, 'x')}),
      -1);
  std::signal(SIGPIPE, Previous);
}

} // namespace

TEST_F(RunProcessTest, ATimeoutEndsTheChildAndKeepsWhatItWrote) {
  const auto Hung = Script("hung.sh", "echo started\nexec sleep 30\n");
  const OV::TRunResult Stopped =
      TRunProcessSync::Execute(Hung, "", {.Deadline = std::chrono::milliseconds(200)});
  EXPECT_EQ(Stopped.End, TRunEnd::TimedOut);
  EXPECT_EQ(Stopped.Output, "started\n");
  // Within its time a child answers as without one.
  std::string Output;
  const auto Quick = Script("quick.sh", "echo done\nexit 3\n");
  EXPECT_EQ(
      TRunProcessSync::Run(Quick, "", Output, TRunOptions{.Deadline = std::chrono::seconds(30)}),
      3);
  EXPECT_EQ(Output, "done\n");
}

// Past its deadline a tool's whole process group gets SIGTERM, then SIGKILL; the reason says so,
// and a tool that ends with 0 on SIGTERM has still not finished.
TEST_F(RunProcessTest, DeadlineStopsTheToolAndItsChildren) {
  struct TCase {
    const char* Body;
    int Status;
  };
  for (const TCase& Case : {TCase{"trap '' TERM\nsleep 30 &\nwhile :; do sleep 1; done\n", 137},
                            TCase{"trap 'exit 0' TERM\nsleep 30 &\nwait\n", 143}}) {
    SCOPED_TRACE(Case.Body);
    const std::string PidFile = FDir + "/child.pid";
    const auto Tool = Script("slow.sh", std::string("echo $$ > '") + PidFile + "'\n" + Case.Body);
    const OV::TRunResult Result =
        TRunProcessSync::Execute(Tool, "", {.Deadline = std::chrono::milliseconds(300)});
    EXPECT_EQ(Result.Status, Case.Status);
    EXPECT_EQ(Result.End, TRunEnd::TimedOut);
    EXPECT_EQ(Result.Reason, "slow.sh ended after 0.3 s without finishing");
    EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
  }
}

// A cancelled token stops the run as its deadline does, with the token's reason.
TEST_F(RunProcessTest, CancelledTokenStopsTheRun) {
  auto Token = std::make_shared<TCancelToken>();
  std::thread Canceller([Token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Token->Cancel("the client went away");
  });
  const TCancelScope Scope(Token);
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(Script("wait.sh", "echo begun\nsleep 30\n"), "", Output), 143);
  Canceller.join();
  EXPECT_EQ(Output, "begun\nwait.sh was stopped: the client went away");
}

// A background child that holds the output open does not hold up the run's end, and is gone
// with it.
TEST_F(RunProcessTest, ABackgroundChildEndsWithItsTool) {
  const std::string PidFile = FDir + "/background.pid";
  std::string Output;
  EXPECT_EQ(
      TRunProcessSync::Run(Script("bg.sh", "sleep 30 &\necho $! > '" + PidFile + "'\necho done\n"),
                           "", Output),
      0);
  EXPECT_EQ(Output, "done\n");
  const pid_t Background = std::stoi(Tavro::Test::ReadFile(PidFile));
  bool Gone = false;
  for (int I = 0; I < 500 && !Gone; ++I) {
    Gone = kill(Background, 0) != 0;
    if (!Gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Gone);
}

// A line longer than a log line keeps is cut, with its full size; a stream beyond the bound
// ends with what was not kept.
TEST_F(RunProcessTest, LongLinesAndStreamsAreCutWithTheirSize) {
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(
                Script("long.sh", "head -c 200000 /dev/zero | tr '\\0' x; echo; echo next\n"), "",
                Output),
            0);
  EXPECT_EQ(Output, std::string(cMaxLineBytes, 'x') + "\u2026 (200000 bytes)\nnext\n");
}
