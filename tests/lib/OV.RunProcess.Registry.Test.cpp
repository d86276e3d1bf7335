// The registry of the process runner: every running child stopped and every runner thread
// joined at the program's end, detached starts, and thread starts the system refuses.
#include "OV.CancelToken.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace OV;
using namespace std::chrono_literals;
using Tavro::Test::ReadFile;
using Tavro::Test::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr auto cPatience = 60s;
// A guard only: TerminateAll must end long before, whatever the children do.
constexpr auto cTerminateBound = 15s;

using TClock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& APredicate, std::chrono::seconds APatience = cPatience) {
  const auto Deadline = TClock::now() + APatience;
  while (!APredicate()) {
    if (TClock::now() >= Deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether a process with this id exists at all (a zombie still does).
bool ProcessExists(pid_t APid) {
  return ::kill(APid, 0) == 0 || errno != ESRCH;
}

class ProcessRegistryTest : public testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "tavro-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FDir = fs::canonical(Template).string();
  }
  void TearDown() override {
    TProcessRegistry::SetBeforeThreadStart(nullptr);
    TProcessRegistry::AllowRuns();
    fs::remove_all(FDir);
  }

  // An executable shell script in the test folder.
  std::string Script(const std::string& AName, const std::string& ABody) {
    const std::string Path = FDir + "/" + AName;
    WriteFile(Path, "#!/bin/sh\n" + ABody);
    fs::permissions(Path, fs::perms::owner_all);
    return Path;
  }
  // The process id a script wrote to AFile (written whole through a rename), or -1.
  static pid_t WaitForPid(const std::string& AFile) {
    if (!WaitFor([&] { return fs::exists(AFile); }))
      return -1;
    return static_cast<pid_t>(std::stol(ReadFile(AFile)));
  }

  std::string FDir;
};

// Writes its own process id to the file named by its first argument, then becomes a long sleep.
std::string SleeperBody(bool AIgnoresTerm) {
  return std::string(AIgnoresTerm ? "trap '' TERM\n" : "") +
         "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
         "exec sleep 30\n";
}

struct TTerminateCase {
  const char* Name;
  bool IgnoresTerm;
  // The exit status the signal that ended the child leaves: 128 + SIGTERM or 128 + SIGKILL.
  int Status;
  bool EndedInGrace;
};

class TerminateAllTest : public ProcessRegistryTest,
                         public testing::WithParamInterface<TTerminateCase> {};

TEST_P(TerminateAllTest, StopsSynchronousAndAsynchronousChildrenAndRefusesNewOnes) {
  const TTerminateCase& Case = GetParam();
  const auto Sleeper = Script("sleeper.sh", SleeperBody(Case.IgnoresTerm));
  const auto Quick = Script("quick.sh", "echo hi\n");

  std::atomic<int> SyncStatus{0};
  std::string SyncOutput;
  std::thread Caller([&] {
    SyncStatus = TRunProcessSync::Run(Sleeper, QuoteParam(FDir + "/sync.pid"), SyncOutput);
  });
  std::mutex Lock;
  std::vector<uint32_t> AsyncCodes;
  TRunProcess Runner;
  Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t ACode) {
    std::lock_guard Guard(Lock);
    AsyncCodes.push_back(ACode);
  });
  Runner.SetCommandLine(Sleeper);
  Runner.SetParams(QuoteParam(FDir + "/async.pid"));
  ASSERT_TRUE(Runner.Run());
  // A detached child is left alone.
  ASSERT_TRUE(TRunProcessSync::StartDetached(Sleeper, QuoteParam(FDir + "/detached.pid")));

  const pid_t SyncPid = WaitForPid(FDir + "/sync.pid");
  const pid_t AsyncPid = WaitForPid(FDir + "/async.pid");
  const pid_t DetachedPid = WaitForPid(FDir + "/detached.pid");
  ASSERT_GT(SyncPid, 0);
  ASSERT_GT(AsyncPid, 0);
  ASSERT_GT(DetachedPid, 0);
  EXPECT_EQ(TProcessRegistry::ChildCount(), 2u);

  const auto Start = TClock::now();
  EXPECT_EQ(TProcessRegistry::TerminateAll(500ms), Case.EndedInGrace);
  EXPECT_LT(TClock::now() - Start, cTerminateBound);
  Caller.join();

  EXPECT_EQ(SyncStatus, Case.Status);
  {
    std::lock_guard Guard(Lock);
    EXPECT_EQ(AsyncCodes, std::vector<uint32_t>{static_cast<uint32_t>(Case.Status)});
  }
  EXPECT_FALSE(Runner.IsRunning());
  EXPECT_FALSE(ProcessExists(SyncPid)) << "ended and reaped";
  EXPECT_FALSE(ProcessExists(AsyncPid)) << "ended and reaped";
  EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
  EXPECT_EQ(TProcessRegistry::ThreadCount(), 0u);

  // Nothing starts any more, as if the program could not be launched.
  std::string Output = "stale";
  EXPECT_EQ(TRunProcessSync::Run(Quick, "", Output), -1);
  EXPECT_EQ(Output, "quick.sh could not be started: the program is ending");
  EXPECT_EQ(TRunProcessSync::RunRedir(Quick, "", FDir + "/out.txt"), -1);
  EXPECT_FALSE(fs::exists(FDir + "/out.txt"));
  Runner.SetCommandLine(Quick);
  Runner.SetParams("");
  EXPECT_FALSE(Runner.Run());
  EXPECT_FALSE(TRunProcessSync::StartDetached(Quick, ""));

  EXPECT_TRUE(ProcessExists(DetachedPid)) << "a detached child outlives the end";
  ::kill(DetachedPid, SIGKILL);
  int Status = 0;
  EXPECT_EQ(::waitpid(DetachedPid, &Status, 0), DetachedPid);

  TProcessRegistry::AllowRuns();
  EXPECT_EQ(TRunProcessSync::Run(Quick, "", Output), 0);
  EXPECT_EQ(Output, "hi\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminateAllTest,
    testing::Values(TTerminateCase{"EndsOnSIGTERM", false, 128 + SIGTERM, true},
                    TTerminateCase{"IgnoresSIGTERM", true, 128 + SIGKILL, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ProcessRegistryTest, TerminateAllWithNothingRunningEndsAtOnce) {
  EXPECT_TRUE(TProcessRegistry::TerminateAll(0ms));
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(Script("ok.sh", "echo ok\n"), "", Output), -1);
}

TEST_F(ProcessRegistryTest, RunnerThreadsAreKnownWhileTheyServeAndJoinedWhenDone) {
  const auto Tool = Script("line.sh", "echo $1\n");
  std::mutex Lock;
  std::condition_variable Changed;
  size_t Ends = 0;
  TRunProcess Runner;
  Runner.SetOnProcessTerminated([&](TBaseRunProcess*, uint32_t) {
    std::lock_guard Guard(Lock);
    ++Ends;
    Changed.notify_all();
  });
  constexpr size_t cRuns = 20;
  for (size_t I = 0; I < cRuns; ++I) {
    Runner.SetCommandLine(Tool);
    Runner.SetParams(std::to_string(I));
    ASSERT_TRUE(Runner.Run());
    std::unique_lock Guard(Lock);
    ASSERT_TRUE(Changed.wait_for(Guard, cPatience, [&] { return Ends == I + 1; }));
  }
  // Every thread is joined once it is done; none is left behind.
  EXPECT_TRUE(WaitFor([] { return TProcessRegistry::ThreadCount() == 0; }));

  const auto Slow = Script("slow.sh", "exec sleep 30\n");
  Runner.SetCommandLine(Slow);
  Runner.SetParams("");
  ASSERT_TRUE(Runner.Run());
  EXPECT_EQ(TProcessRegistry::ThreadCount(), 1u);
  EXPECT_EQ(TProcessRegistry::ChildCount(), 1u);
  Runner.Terminate();
  EXPECT_TRUE(WaitFor([] { return TProcessRegistry::ThreadCount() == 0; }));
  EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
}

TEST_F(ProcessRegistryTest, TerminateAllFromAnEventHandlerDoesNotJoinItsOwnThread) {
  const auto Tool = Script("line.sh", "echo line\nexec sleep 30\n");
  std::atomic<int> Result{-1};
  std::atomic<bool> Done{false};
  TRunProcess Runner;
  Runner.SetOnProcessOutput([&](TBaseRunProcess*, const std::string&) {
    Result = TProcessRegistry::TerminateAll(5s) ? 1 : 0;
    Done = true;
  });
  Runner.SetCommandLine(Tool);
  ASSERT_TRUE(Runner.Run());
  ASSERT_TRUE(WaitFor([&] { return Done.load(); }));
  EXPECT_EQ(Result, 1);
  // The handler's own thread goes on to report the end, and is joined later.
  EXPECT_TRUE(WaitFor([&] { return Runner.ExitCode() == static_cast<uint32_t>(128 + SIGTERM); }));
  EXPECT_TRUE(Runner.IsTerminated());
  EXPECT_TRUE(WaitFor([] { return TProcessRegistry::ThreadCount() == 0; }));
}

// A start the system refuses (a process limit) undoes the run instead of ending the program.
struct TRefusedCase {
  const char* Name;
  std::function<bool(TRunProcess& ARunner, const std::string& ATool, const std::string& AParams)>
      Start;
};

class RefusedThreadTest : public ProcessRegistryTest,
                          public testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedThreadTest, KillsAndReapsTheChildAndReportsNoLaunch) {
  const auto Sleeper = Script("sleeper.sh", SleeperBody(false));
  const std::string PidFile = FDir + "/child.pid";
  pid_t Child = -1;
  // Refused once the child runs, so that there is a child to undo.
  TProcessRegistry::SetBeforeThreadStart([&] {
    Child = WaitForPid(PidFile);
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  });
  TRunProcess Runner;
  EXPECT_FALSE(GetParam().Start(Runner, Sleeper, QuoteParam(PidFile)));
  TProcessRegistry::SetBeforeThreadStart(nullptr);
  ASSERT_GT(Child, 0);
  EXPECT_FALSE(ProcessExists(Child)) << "killed and reaped";
  EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
  // Thread starts work again afterwards.
  std::string Output;
  EXPECT_EQ(TRunProcessSync::Run(Script("ok.sh", "echo ok\n"), "", Output), 0);
  const std::string Done = FDir + "/quick.done";
  EXPECT_TRUE(GetParam().Start(Runner, Script("quick.sh", "touch \"$1\"\n"), QuoteParam(Done)));
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Done); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedThreadTest,
    testing::Values(TRefusedCase{"AsyncRun",
                                 [](TRunProcess& ARunner, const std::string& ATool,
                                    const std::string& AParams) {
                                   ARunner.SetCommandLine(ATool);
                                   ARunner.SetParams(AParams);
                                   return ARunner.Run();
                                 }},
                    TRefusedCase{
                        "DetachedStart",
                        [](TRunProcess&, const std::string& ATool, const std::string& AParams) {
                          return TRunProcessSync::StartDetached(ATool, AParams);
                        }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// What a detached child sees of itself, written by the child through a rename: its process id,
// its session, and each open descriptor with what it points to.
struct TDetachedView {
  pid_t Pid = -1;
  pid_t Session = -1;
  std::map<int, std::string> Descriptors;
};

TDetachedView ReadView(const std::string& AFile) {
  TDetachedView View;
  std::istringstream In(ReadFile(AFile));
  std::string Line;
  std::getline(In, Line);
  View.Pid = static_cast<pid_t>(std::stol(Line));
  std::getline(In, Line);
  // Field 6 of /proc/<pid>/stat; the command name before it is in parentheses.
  std::istringstream Stat(Line.substr(Line.rfind(')') + 2));
  std::string State, Parent, Group;
  Stat >> State >> Parent >> Group >> View.Session;
  while (std::getline(In, Line)) {
    const size_t Blank = Line.find(' ');
    View.Descriptors[std::stoi(Line.substr(0, Blank))] = Line.substr(Blank + 1);
  }
  return View;
}

TEST_F(ProcessRegistryTest, DetachedChildLeadsItsSessionHoldsNoDescriptorOfOursAndIsReaped) {
  // The listing comes from a subshell and find(1), processes of their own, so that it adds no
  // descriptor to the shell's; the shell holds its script open besides the standard three.
  const auto Tool = Script("detached.sh", "out=\"$1\"\n"
                                          "( echo $$; cat /proc/$$/stat; "
                                          "find /proc/$$/fd -mindepth 1 -printf '%f %l\\n' "
                                          ") > \"$out.tmp\"\n"
                                          "mv \"$out.tmp\" \"$out\"\n"
                                          "exit 0\n");
  const std::string ViewFile = FDir + "/view.txt";
  ASSERT_TRUE(
      TRunProcessSync::StartDetached(Tool, QuoteParam(ViewFile), TRunOptions{.CurrentDir = FDir}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ViewFile); }));
  const TDetachedView View = ReadView(ViewFile);
  EXPECT_EQ(View.Session, View.Pid) << "leads a session of its own";
  EXPECT_NE(View.Session, ::getsid(0));
  ASSERT_TRUE(View.Descriptors.count(0));
  EXPECT_EQ(View.Descriptors.at(0), "/dev/null");
  std::vector<int> Others;
  for (const auto& [Fd, Target] : View.Descriptors)
    if (Fd > 2 && Target != Tool)
      Others.push_back(Fd);
  EXPECT_TRUE(Others.empty()) << "descriptor " << Others.front() << " -> "
                              << View.Descriptors.at(Others.front());
  // Nothing waits for it, yet it leaves no zombie behind.
  EXPECT_TRUE(WaitFor([&] { return !ProcessExists(View.Pid); }));
  EXPECT_TRUE(WaitFor([] { return TProcessRegistry::ThreadCount() == 0; }));
}

TEST_F(ProcessRegistryTest, DetachedStartOfAMissingProgramFails) {
  EXPECT_FALSE(TRunProcessSync::StartDetached(FDir + "/missing", ""));
  EXPECT_FALSE(TRunProcessSync::StartDetached(Script("ok.sh", "exit 0\n"), "",
                                              TRunOptions{.CurrentDir = FDir + "/nowhere"}));
  EXPECT_EQ(TProcessRegistry::ThreadCount(), 0u);
}

} // namespace

namespace {

// A job's tool that says it runs, then waits: for ARelease when given (and ends with 0), else for
// a minute. With AIgnoreStop the tool, and the sleep it becomes, ignore SIGTERM (an ignored signal
// stays ignored across exec).
std::string WaitingTool(const std::string& AReady, const std::string& ARelease = "",
                        bool AIgnoreStop = false) {
  const std::string Trap = AIgnoreStop ? "trap '' TERM; " : "";
  const std::string Wait =
      ARelease.empty() ? "exec sleep 60" : "while [ ! -e '" + ARelease + "' ]; do sleep 0.05; done";
  return "-c " + QuoteParam(Trap + ": > '" + AReady + "'; " + Wait);
}

bool AppearsInTime(const std::string& AFile) {
  return WaitFor([&] { return fs::exists(AFile); });
}

// The runs of a job (those started on a thread while a scope of its token is alive) end when the
// token is cancelled, and none starts after that; a run of another job goes on.
TEST(CancelTokenTest, CancelEndsTheJobsRunAndRefusesLaterOnesOnly) {
  const Tavro::Test::TTempHome Home;
  const std::string JobReady = Home.Path() + "/job.ready";
  const std::string OtherReady = Home.Path() + "/other.ready";
  const std::string Release = Home.Path() + "/release";
  const std::string LaterRan = Home.Path() + "/later.ran";
  const std::string LaterFile = Home.Path() + "/later.out";
  auto Token = std::make_shared<TCancelToken>();
  auto Other = std::make_shared<TCancelToken>();
  TRunResult JobResult;
  TRunResult Later;
  int LaterStatus = 1000;
  int LaterRedirStatus = 1000;
  std::string LaterRedirError;
  std::atomic<int> OtherStatus{1000};
  std::thread Job([&] {
    const TCancelScope Scope(Token);
    JobResult = TRunProcessSync::Execute("/bin/sh", WaitingTool(JobReady));
    const std::string Marker = "-c " + QuoteParam(": > '" + LaterRan + "'");
    Later = TRunProcessSync::Execute("/bin/sh", Marker);
    std::string Output;
    LaterStatus = TRunProcessSync::Run("/bin/sh", Marker, Output);
    LaterRedirStatus =
        TRunProcessSync::RunRedir("/bin/sh", Marker, LaterFile, TRunOptions{}, &LaterRedirError);
  });
  std::thread Elsewhere([&] {
    const TCancelScope Scope(Other);
    std::string Output;
    OtherStatus = TRunProcessSync::Run("/bin/sh", WaitingTool(OtherReady, Release), Output);
  });
  ASSERT_TRUE(AppearsInTime(JobReady));
  ASSERT_TRUE(AppearsInTime(OtherReady));
  EXPECT_EQ(TCancelToken::Current(), nullptr) << "no scope on this thread";
  EXPECT_FALSE(Token->WaitFor(0ms));
  Token->Cancel("the job was cancelled");
  EXPECT_TRUE(Token->WaitFor(0ms));
  Job.join();
  EXPECT_EQ(JobResult.Status, 128 + SIGTERM);
  EXPECT_EQ(JobResult.End, TRunEnd::Stopped);
  EXPECT_EQ(JobResult.Reason, "sh was stopped: the job was cancelled");
  // A cancelled job starts nothing, by any of the runner's forms.
  EXPECT_EQ(Later.Status, -1);
  EXPECT_EQ(Later.End, TRunEnd::NotStarted);
  EXPECT_EQ(Later.Reason, "sh was stopped: the job was cancelled");
  EXPECT_EQ(LaterStatus, -1);
  EXPECT_EQ(LaterRedirStatus, -1);
  EXPECT_EQ(LaterRedirError, "sh was stopped: the job was cancelled");
  EXPECT_FALSE(fs::exists(LaterRan)) << "a cancelled job starts nothing";
  EXPECT_FALSE(fs::exists(LaterFile));
  // Another job's tool still runs, and ends by itself.
  EXPECT_EQ(TProcessRegistry::ChildCount(), 1u);
  WriteFile(Release, "");
  Elsewhere.join();
  EXPECT_EQ(OtherStatus, 0) << "another job's child is not touched";
  EXPECT_FALSE(Other->IsCancelled());
  EXPECT_FALSE(Other->WaitFor(0ms));
  EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
}

// A tool that ignores SIGTERM outlasts the request to stop and is killed after the grace.
TEST(CancelTokenTest, AToolThatIgnoresTheStopIsKilledAfterTheGrace) {
  const Tavro::Test::TTempHome Home;
  const std::string Ready = Home.Path() + "/ready";
  auto Stubborn = std::make_shared<TCancelToken>();
  TRunResult Result;
  std::atomic<bool> Ended{false};
  std::thread Ignoring([&] {
    const TCancelScope Scope(Stubborn);
    Result = TRunProcessSync::Execute("/bin/sh", WaitingTool(Ready, "", true));
    Ended = true;
  });
  ASSERT_TRUE(AppearsInTime(Ready));
  Stubborn->Cancel("the job was cancelled");
  // Far within the grace: asking it to stop has not ended it.
  EXPECT_FALSE(Ended);
  EXPECT_EQ(TProcessRegistry::ChildCount(), 1u);
  Ignoring.join();
  EXPECT_EQ(Result.Status, 128 + SIGKILL);
  EXPECT_EQ(Result.End, TRunEnd::Stopped);
  EXPECT_EQ(Result.Reason, "sh was stopped: the job was cancelled");
  EXPECT_EQ(TProcessRegistry::ChildCount(), 0u);
}

// A wait on the token ends when another thread cancels it, long before its time.
TEST(CancelTokenTest, AWaitEndsAtCancel) {
  auto Token = std::make_shared<TCancelToken>();
  std::atomic<bool> Waiting{false};
  bool Cancelled = false;
  std::thread Waiter([&] {
    Waiting = true;
    Cancelled = Token->WaitFor(std::chrono::minutes(10));
  });
  ASSERT_TRUE(WaitFor([&] { return Waiting.load(); }));
  Token->Cancel("the job was cancelled");
  Waiter.join();
  EXPECT_TRUE(Cancelled);
  EXPECT_EQ(Token->Reason(), "the job was cancelled");
}

} // namespace
