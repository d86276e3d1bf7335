// Child processes on POSIX systems: posix_spawn without a shell, pipes drained by poll(2) as the
// output comes, children reaped by the thread that serves them. One registry knows every running
// child and every runner thread, so that the program's end can stop and join them.
#include "OV.RunProcess.h"

#include "OV.CancelToken.h"
#include "OV.Exceptions.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.OSLog.h"
#include "OV.SpawnActions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <span>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace OV {

namespace {

enum class TStream { Output, Error };

constexpr size_t cReadSize = 64 * 1024;
// How often a child that keeps its pipes quiet is asked whether it has ended. Its pipes may stay
// open after its end when it left a process of its own running with them.
constexpr auto cExitCheckInterval = std::chrono::milliseconds(100);
// How often TerminateAll looks whether the children it stopped have ended.
constexpr auto cPollInterval = std::chrono::milliseconds(10);
// How long TerminateAll waits for the runner threads once their children are killed.
constexpr auto cJoinPatience = std::chrono::seconds(5);

void CloseFd(int& AFd) {
  if (AFd >= 0)
    ::close(AFd);
  AFd = -1;
}

// Both ends close on exec: a child started by another thread at the same moment must not keep a
// write end open, or our read end would never see the end of the stream. (pipe2 would set the
// flag at once, but POSIX and macOS lack it; the moment between is harmless, since every spawn
// closes the descriptors beyond the standard streams anyway.)
bool MakeClosingPipe(int AEnds[2]) {
  if (::pipe(AEnds) != 0)
    return false;
  if (!TDescriptorHelper::SetCloseOnExec(AEnds[0]) ||
      !TDescriptorHelper::SetCloseOnExec(AEnds[1])) {
    CloseFd(AEnds[0]);
    CloseFd(AEnds[1]);
    return false;
  }
  return true;
}

// A pipe for a child's output: only our read end is non-blocking; the child's write end stays as
// programs expect it.
bool MakePipe(int AEnds[2]) {
  if (!MakeClosingPipe(AEnds))
    return false;
  const int Flags = ::fcntl(AEnds[0], F_GETFL);
  ::fcntl(AEnds[0], F_SETFL, Flags | O_NONBLOCK);
  return true;
}

// A pipe for a child's standard input: the child's read end stays blocking, as programs expect.
bool MakeInputPipe(int AEnds[2]) {
  return MakeClosingPipe(AEnds);
}

// Writes the whole input (it fits the pipe, so this never waits for the child) and closes the
// end, which the child reads as the end of its input. A child that has already gone makes the
// write fail with EPIPE: the SIGPIPE that comes with it is blocked on this thread and taken back,
// so that it does not end a program that has not chosen to ignore it.
void WriteInputAndClose(int& AFd, const std::string& AInput) {
  sigset_t Pipe, Previous;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  sigset_t PendingBefore;
  sigemptyset(&PendingBefore);
  sigpending(&PendingBefore);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Previous);
  size_t Written = 0;
  bool Broken = false;
  while (Written < AInput.size()) {
    const ssize_t N = ::write(AFd, AInput.data() + Written, AInput.size() - Written);
    if (N > 0) {
      Written += static_cast<size_t>(N);
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else {
      Broken = N < 0 && errno == EPIPE;
      break;
    }
  }
  sigset_t Pending;
  sigemptyset(&Pending);
  if (Broken && !sigismember(&PendingBefore, SIGPIPE) && sigpending(&Pending) == 0 &&
      sigismember(&Pending, SIGPIPE)) {
    int Taken = 0;
    sigwait(&Pipe, &Taken);
  }
  pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
  CloseFd(AFd);
}

class TChild;

// The process groups of the running children, readable from a signal handler: plain atomics in
// a fixed table, no lock and no allocation. A group is listed from its start until just before
// its leader is reaped, so a group id read here is never one that another process took over.
constexpr size_t cGroupSlots = 1024;
std::atomic<pid_t> RunningGroups[cGroupSlots];

void ListGroup(pid_t AGroup) {
  for (auto& Slot : RunningGroups) {
    pid_t Free = 0;
    if (Slot.compare_exchange_strong(Free, AGroup))
      return;
  }
  // More children at once than slots: this one is not killed by KillAllNow, only by TerminateAll.
}

void UnlistGroup(pid_t AGroup) {
  for (auto& Slot : RunningGroups) {
    pid_t Listed = AGroup;
    if (Slot.compare_exchange_strong(Listed, 0))
      return;
  }
}

// What the registry keeps. Made on first use and never destroyed: a runner thread that still
// serves a child when the program ends must not find it gone.
struct TRegistryState {
  struct TThreadEntry {
    std::thread Thread;
    // Set by the thread as its very last step, so that a joiner waits for nothing else.
    bool Done = false;
  };

  std::mutex Lock;
  // Signalled when a child is reaped, a thread finishes or runs are refused.
  std::condition_variable Changed;
  bool Refusing = false;
  std::set<TChild*> Children;
  std::list<TThreadEntry> Threads;
  std::function<void()> BeforeThreadStart;
};

TRegistryState& Registry();
void JoinFinishedThreads();

// At exit the runner's threads are joined, so that none is left behind unjoined; one that is
// about to end (a reaper that has just seen its child go) gets a moment to do so.
struct TJoinAtExit {
  ~TJoinAtExit() {
    TRegistryState& State = Registry();
    {
      std::unique_lock Guard(State.Lock);
      State.Changed.wait_for(Guard, std::chrono::seconds(1), [&State] {
        return std::all_of(State.Threads.begin(), State.Threads.end(),
                           [](const TRegistryState::TThreadEntry& AEntry) { return AEntry.Done; });
      });
    }
    JoinFinishedThreads();
  }
};

// Never destroyed: a runner thread may still use it while the program's statics go.
TRegistryState& Registry() {
  static auto* const State = new TRegistryState;
  static const TJoinAtExit JoinAtExit;
  return *State;
}

// Joins the threads that have finished. The calling thread has not, so it never joins itself.
void JoinFinishedThreads() {
  TRegistryState& State = Registry();
  std::list<TRegistryState::TThreadEntry> Finished;
  {
    std::lock_guard Guard(State.Lock);
    for (auto It = State.Threads.begin(); It != State.Threads.end();) {
      const auto Next = std::next(It);
      if (It->Done)
        Finished.splice(Finished.end(), State.Threads, It);
      It = Next;
    }
  }
  for (auto& Entry : Finished)
    Entry.Thread.join();
}

// Starts a joinable runner thread that the registry keeps until it is joined; false when the
// system refuses a thread (it throws std::system_error, which must not end the program).
bool StartRegisteredThread(std::function<void()> ABody) {
  JoinFinishedThreads();
  TRegistryState& State = Registry();
  std::function<void()> BeforeStart;
  {
    std::lock_guard Guard(State.Lock);
    BeforeStart = State.BeforeThreadStart;
  }
  try {
    if (BeforeStart)
      BeforeStart();
  } catch (const std::system_error&) {
    return false;
  }
  // Shared with the thread, so that a thread that cannot start lets go of what the body holds
  // only after the lock below, whose owner that may need.
  auto Body = std::make_shared<std::function<void()>>(std::move(ABody));
  std::lock_guard Guard(State.Lock);
  State.Threads.emplace_back();
  const auto Entry = std::prev(State.Threads.end());
  try {
    Entry->Thread = std::thread([Entry, Body]() mutable {
      GuardedCall(*Body);
      Body.reset();
      TRegistryState& Registered = Registry();
      std::lock_guard Done(Registered.Lock);
      Entry->Done = true;
      Registered.Changed.notify_all();
    });
  } catch (const std::system_error&) {
    State.Threads.erase(Entry);
    return false;
  }
  return true;
}

int DecodeWaitStatus(int AStatus) {
  if (WIFEXITED(AStatus))
    return WEXITSTATUS(AStatus);
  if (WIFSIGNALED(AStatus))
    return 128 + WTERMSIG(AStatus);
  return -1;
}

// The start failure of a child whose extra environment names a variable without a proper name.
constexpr int cBadEnvironment = EINVAL;

bool HasValidNames(const std::vector<TEnvironmentVariable>& AVariables) {
  return std::all_of(AVariables.begin(), AVariables.end(), [](const TEnvironmentVariable& AVar) {
    return !AVar.Name.empty() && AVar.Name.find('=') == std::string::npos;
  });
}

bool IsListed(std::span<const TEnvironmentVariable> AVariables, std::string_view AName) {
  return std::any_of(AVariables.begin(), AVariables.end(),
                     [&](const TEnvironmentVariable& AVar) { return AVar.Name == AName; });
}

// The environment of one child: this process's own as it stands, or a copy with extra variables
// laid over it. A copy for the child, not a change of our own environment, which every other
// thread shares.
class TChildEnvironment {
public:
  explicit TChildEnvironment(const std::vector<TEnvironmentVariable>& AExtra) {
    if (AExtra.empty())
      return;
    for (char** Entry = environ; *Entry; ++Entry) {
      const std::string_view Text(*Entry);
      if (!IsListed(AExtra, Text.substr(0, Text.find('='))))
        FEntries.emplace_back(Text);
    }
    for (auto Var = AExtra.begin(); Var != AExtra.end(); ++Var) {
      // Of two equal names the later counts.
      if (!IsListed(std::span(Var + 1, AExtra.end()), Var->Name))
        FEntries.push_back(Var->Name + "=" + Var->Value);
    }
    for (auto& Entry : FEntries)
      FPointers.push_back(Entry.data());
    FPointers.push_back(nullptr);
  }

  char** Envp() { return FPointers.empty() ? environ : FPointers.data(); }

private:
  std::vector<std::string> FEntries;
  std::vector<char*> FPointers;
};

class TSpawnSetup {
public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
};

// What every child gets, whatever its standard streams: no descriptor of ours beyond them, the
// working folder asked for, default signal handling and nothing blocked.
void PrepareSpawn(TSpawnSetup& ASetup, const std::string& ACurrentDir, short AExtraFlags) {
  if (!ACurrentDir.empty())
    Platform::AddChangeFolder(ASetup.Actions, ACurrentDir);

  // The child starts with default signal handling and nothing blocked, whatever this process
  // ignores (a server ignores SIGPIPE, and ignored signals survive exec).
  auto Flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | AExtraFlags);
  // Descriptors that other code opened without close-on-exec stay out of the child too.
  Platform::AddCloseOtherDescriptors(ASetup.Actions, Flags);
  sigset_t Signals;
  sigemptyset(&Signals);
  posix_spawnattr_setsigmask(&ASetup.Attributes, &Signals);
  sigfillset(&Signals);
  sigdelset(&Signals, SIGKILL);
  sigdelset(&Signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&ASetup.Attributes, &Signals);
  posix_spawnattr_setflags(&ASetup.Attributes, Flags);
}

// argv for a parameter string; points into AArgs, which must outlive it.
std::vector<char*> ArgvOf(const std::string& AProgramName, std::vector<std::string>& AArgs) {
  std::vector<char*> Argv;
  Argv.reserve(AArgs.size() + 2);
  Argv.push_back(const_cast<char*>(AProgramName.c_str()));
  for (auto& Arg : AArgs)
    Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  return Argv;
}

using TClock = std::chrono::steady_clock;

// When a child is asked to stop, and why: its deadline, its cancel token, or neither. Pump looks
// at it between reads; the stop goes to the child's whole process group, first as SIGTERM and,
// after the grace, as SIGKILL.
class TStopRule {
public:
  TStopRule() = default;
  TStopRule(std::chrono::milliseconds ADeadline, std::shared_ptr<const TCancelToken> ACancel)
      : FCancel(std::move(ACancel)) {
    if (ADeadline > std::chrono::milliseconds::zero()) {
      FDeadlineLength = ADeadline;
      FDeadline = TClock::now() + ADeadline;
      FGrace = std::min<std::chrono::milliseconds>(cStopGrace, ADeadline);
    }
  }

  // Whether the child is to be signalled now, and with which signal (0: not now).
  int Due(TClock::time_point ANow) {
    if (FKilled)
      return 0;
    if (FCause == TRunEnd::Exited) {
      if (ANow >= FDeadline)
        FCause = TRunEnd::TimedOut;
      else if (FCancel && FCancel->IsCancelled())
        FCause = TRunEnd::Stopped;
      else
        return 0;
      FKillAt = ANow + FGrace;
      return SIGTERM;
    }
    if (ANow < FKillAt)
      return 0;
    FKilled = true;
    return SIGKILL;
  }
  // How long the pump may wait before it looks again.
  std::chrono::milliseconds Patience(TClock::time_point ANow,
                                     std::chrono::milliseconds AMost) const {
    if (FKilled)
      return AMost;
    const TClock::time_point Next = FCause == TRunEnd::Exited ? FDeadline : FKillAt;
    if (Next <= ANow)
      return std::chrono::milliseconds::zero();
    return std::min(AMost, std::chrono::ceil<std::chrono::milliseconds>(Next - ANow));
  }

  // Exited while nothing asked the child to stop.
  TRunEnd Cause() const { return FCause; }
  std::chrono::milliseconds DeadlineLength() const { return FDeadlineLength; }
  std::string CancelReason() const { return FCancel ? FCancel->Reason() : std::string(); }

private:
  std::shared_ptr<const TCancelToken> FCancel;
  TClock::time_point FDeadline = TClock::time_point::max();
  std::chrono::milliseconds FDeadlineLength{0};
  std::chrono::milliseconds FGrace = cStopGrace;
  TClock::time_point FKillAt = TClock::time_point::max();
  TRunEnd FCause = TRunEnd::Exited;
  bool FKilled = false;
};

// One child with its two output pipes. The child leads a process group of its own, and every
// signal goes to that group, so that a tool's own children stop with it. Reaping and signalling
// share a lock, so a signal never reaches a process that took over the pid of a reaped child (the
// group of a child that has ended but is not reaped yet cannot be taken over either). A running
// child is known to the registry from its start to its reaping.
class TChild {
public:
  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    CloseFd(FOut);
    CloseFd(FErr);
    Reap();
  }

  // Starts AExecutable with AProgramName as argv[0] and AEnvironment over the inherited
  // environment; false (errno set) when it could not start.
  bool Spawn(const std::string& AExecutable, const std::string& AProgramName,
             const std::string& AParams, const std::string& ACurrentDir,
             const std::vector<TEnvironmentVariable>& AEnvironment, bool AErrorWithOutput = false,
             const std::optional<std::string>& AInput = std::nullopt);
  // Reads both pipes as data arrives, handing each piece to ASink, until the child has ended and
  // what it left in the pipes has been read; ARule, when given, says when the child is stopped.
  template <class TSink> void Pump(TSink&& ASink, TStopRule* ARule = nullptr);
  // Waits for the end of the child, then kills what it left in its process group; its exit
  // status (128 + signal number when a signal ended it).
  int Reap();
  // The signal that ended the child (0 when it exited, or is not reaped yet).
  int EndSignal() {
    std::lock_guard Guard(FLock);
    return FEndSignal;
  }
  void Signal(int ASignal);
  bool IsReaped() {
    std::lock_guard Guard(FLock);
    return FReaped;
  }
  // Whether the child has ended (reaped or not).
  bool HasEnded();

private:
  // One read; false at the end of the stream.
  template <class TSink> bool ReadOnce(int AFd, TStream AStream, TSink& ASink);
  template <class TSink> void ReadToEmpty(int& AFd, TStream AStream, TSink& ASink);
  // SIGKILL to the child's process group while the child is not reaped.
  void KillLeftovers();
  // Waits until the child has ended, stopping it when ARule says so.
  void WaitForEnd(TStopRule& ARule);

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::mutex FLock;
  bool FReaped = true;
  int FStatus = -1;
  int FEndSignal = 0;
  // Whether the registry lists this child; guarded by the registry's lock.
  bool FRegistered = false;
  char FBuffer[cReadSize];
};

bool TChild::Spawn(const std::string& AExecutable, const std::string& AProgramName,
                   const std::string& AParams, const std::string& ACurrentDir,
                   const std::vector<TEnvironmentVariable>& AEnvironment, bool AErrorWithOutput,
                   const std::optional<std::string>& AInput) {
  if (AInput && AInput->size() > TRunOptions::cMaxInputBytes) {
    errno = EINVAL;
    return false;
  }
  if (!HasValidNames(AEnvironment)) {
    errno = cBadEnvironment;
    return false;
  }
  // Made before any descriptor is open, so that none leaks if it throws.
  TChildEnvironment Environment(AEnvironment);
  int OutPipe[2];
  int ErrPipe[2] = {-1, -1};
  if (!MakePipe(OutPipe))
    return false;
  if (!AErrorWithOutput && !MakePipe(ErrPipe)) {
    const int Saved = errno;
    ::close(OutPipe[0]);
    ::close(OutPipe[1]);
    errno = Saved;
    return false;
  }
  int InPipe[2] = {-1, -1};
  if (AInput && !MakeInputPipe(InPipe)) {
    const int Saved = errno;
    ::close(OutPipe[0]);
    ::close(OutPipe[1]);
    CloseFd(ErrPipe[0]);
    CloseFd(ErrPipe[1]);
    errno = Saved;
    return false;
  }
  FOut = OutPipe[0];
  FErr = ErrPipe[0];

  TSpawnSetup Setup;
  if (AInput)
    posix_spawn_file_actions_adddup2(&Setup.Actions, InPipe[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&Setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Setup.Actions, OutPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Setup.Actions, AErrorWithOutput ? OutPipe[1] : ErrPipe[1],
                                   STDERR_FILENO);
  posix_spawnattr_setpgroup(&Setup.Attributes, 0);
  PrepareSpawn(Setup, ACurrentDir, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> Args = ParamsToArgs(AParams);
  const std::vector<char*> Argv = ArgvOf(AProgramName, Args);

  int Error = ECANCELED;
  {
    // Started and listed in one step, so that TerminateAll either refuses the child or sees it.
    TRegistryState& State = Registry();
    std::lock_guard Listed(State.Lock);
    pid_t Pid = -1;
    if (!State.Refusing)
      Error = posix_spawn(&Pid, AExecutable.c_str(), &Setup.Actions, &Setup.Attributes, Argv.data(),
                          Environment.Envp());
    if (Error == 0) {
      std::lock_guard Guard(FLock);
      FPid = Pid;
      FReaped = false;
      FRegistered = true;
      State.Children.insert(this);
      ListGroup(Pid);
    }
  }
  ::close(OutPipe[1]);
  CloseFd(ErrPipe[1]);
  CloseFd(InPipe[0]);
  if (Error != 0) {
    CloseFd(InPipe[1]);
    CloseFd(FOut);
    CloseFd(FErr);
    errno = Error;
    return false;
  }
  if (AInput)
    WriteInputAndClose(InPipe[1], *AInput);
  return true;
}

template <class TSink> bool TChild::ReadOnce(int AFd, TStream AStream, TSink& ASink) {
  for (;;) {
    const ssize_t N = ::read(AFd, FBuffer, sizeof(FBuffer));
    if (N > 0) {
      ASink(AStream, std::string_view(FBuffer, static_cast<size_t>(N)));
      return true;
    }
    if (N < 0 && errno == EINTR)
      continue;
    return N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

template <class TSink> void TChild::ReadToEmpty(int& AFd, TStream AStream, TSink& ASink) {
  while (AFd >= 0) {
    const ssize_t N = ::read(AFd, FBuffer, sizeof(FBuffer));
    if (N > 0) {
      ASink(AStream, std::string_view(FBuffer, static_cast<size_t>(N)));
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else {
      CloseFd(AFd);
    }
  }
}

template <class TSink> void TChild::Pump(TSink&& ASink, TStopRule* ARule) {
  auto LastCheck = std::chrono::steady_clock::now();
  while (FOut >= 0 || FErr >= 0) {
    if (ARule)
      if (const int Stop = ARule->Due(TClock::now()))
        Signal(Stop);
    pollfd Fds[2];
    nfds_t Count = 0;
    if (FOut >= 0)
      Fds[Count++] = {FOut, POLLIN, 0};
    if (FErr >= 0)
      Fds[Count++] = {FErr, POLLIN, 0};
    const auto Patience =
        ARule ? ARule->Patience(TClock::now(), cExitCheckInterval) : cExitCheckInterval;
    const int Ready = ::poll(Fds, Count, static_cast<int>(Patience.count()));
    if (Ready < 0 && errno != EINTR)
      break;
    for (nfds_t I = 0; Ready > 0 && I < Count; ++I) {
      if (Fds[I].revents == 0)
        continue;
      int& Fd = Fds[I].fd == FOut ? FOut : FErr;
      if (!ReadOnce(Fd, Fd == FOut ? TStream::Output : TStream::Error, ASink))
        CloseFd(Fd);
    }
    const auto Now = std::chrono::steady_clock::now();
    if (Now - LastCheck >= cExitCheckInterval) {
      LastCheck = Now;
      if (HasEnded())
        break;
    }
  }
  // The child has ended but its pipes are still open: what it left behind holds them, and may
  // write on without end. It goes before the rest is read.
  if ((FOut >= 0 || FErr >= 0) && HasEnded())
    KillLeftovers();
  ReadToEmpty(FOut, TStream::Output, ASink);
  ReadToEmpty(FErr, TStream::Error, ASink);
  // A child that closed its output and runs on is still bound by the rule.
  if (ARule)
    WaitForEnd(*ARule);
}

void TChild::KillLeftovers() {
  std::lock_guard Guard(FLock);
  if (!FReaped)
    ::kill(-FPid, SIGKILL);
}

void TChild::WaitForEnd(TStopRule& ARule) {
  // Most children end at once after closing their output: looked at soon, then less often.
  auto Pause = std::chrono::milliseconds(1);
  while (!HasEnded()) {
    const auto Now = TClock::now();
    if (const int Stop = ARule.Due(Now))
      Signal(Stop);
    std::this_thread::sleep_for(std::min(Pause, ARule.Patience(Now, cExitCheckInterval)));
    Pause = std::min(Pause * 2, std::chrono::milliseconds(cExitCheckInterval));
  }
}

bool TChild::HasEnded() {
  siginfo_t Info{};
  std::lock_guard Guard(FLock);
  if (FReaped)
    return true;
  // WNOWAIT leaves the child a zombie, so its pid cannot be reused before Reap.
  return ::waitid(P_PID, static_cast<id_t>(FPid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         Info.si_pid != 0;
}

int TChild::Reap() {
  pid_t Pid;
  {
    std::lock_guard Guard(FLock);
    if (FReaped)
      return FStatus;
    Pid = FPid;
  }
  // Waited for without the lock, so that a signal (Terminate, TerminateAll) still gets through to
  // a child that closed its output and runs on; WNOWAIT keeps the pid the child's until it is
  // reaped under the lock below.
  siginfo_t Info{};
  while (::waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int Status;
  {
    std::lock_guard Guard(FLock);
    if (FReaped)
      return FStatus;
    // What the child left running in its group (a background process that holds its output, a
    // helper it did not wait for) ends with it. The group cannot have been taken over: its leader
    // is not reaped yet.
    ::kill(-FPid, SIGKILL);
    UnlistGroup(FPid);
    int Raw = 0;
    pid_t Result;
    do {
      Result = ::waitpid(FPid, &Raw, 0);
    } while (Result < 0 && errno == EINTR);
    FReaped = true;
    FStatus = Result == FPid ? DecodeWaitStatus(Raw) : -1;
    FEndSignal = Result == FPid && WIFSIGNALED(Raw) ? WTERMSIG(Raw) : 0;
    Status = FStatus;
  }
  TRegistryState& State = Registry();
  std::lock_guard Listed(State.Lock);
  if (FRegistered) {
    FRegistered = false;
    State.Children.erase(this);
    State.Changed.notify_all();
  }
  return Status;
}

void TChild::Signal(int ASignal) {
  std::lock_guard Guard(FLock);
  if (!FReaped)
    ::kill(-FPid, ASignal);
}

// An output file replaced whole when the child ends: readers see the earlier file or the new one.
class TOutputFile {
public:
  bool Open(const std::string& AFileName) {
    FFileName = AFileName;
    return FFile.Open(AFileName, cModeByFolder);
  }
  // A failure is kept: the commit then fails and the file stays as it was. So is output beyond
  // cMaxKeptBytes, which is counted and not written.
  // The count does not depend on how the output arrived: what fits of a piece is written.
  void Write(std::string_view AData) {
    const std::string_view Fitting = AData.substr(0, cMaxKeptBytes - FWritten);
    FNotKept += AData.size() - Fitting.size();
    if (Fitting.empty())
      return;
    FWritten += Fitting.size();
    FFile.Write(Fitting);
  }
  bool Commit() { return FNotKept == 0 && FFile.Commit(); }
  const std::string& FileName() const { return FFileName; }
  // "… N bytes not kept" when the output passed the bound, else empty.
  std::string Overflow() const {
    if (FNotKept == 0)
      return "";
    return "\u2026 " + std::to_string(FNotKept) + " bytes not kept: the output passed " +
           std::to_string(cMaxKeptBytes / (1024 * 1024)) + " MiB, so " + FFileName +
           " was not written";
  }

private:
  std::string FFileName;
  TAtomicFileWriter FFile;
  size_t FWritten = 0;
  size_t FNotKept = 0;
};

bool IsExecutableFile(const std::string& APath) {
  struct stat Info {};
  return ::stat(APath.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
         ::access(APath.c_str(), X_OK) == 0;
}

bool IsContinuationByte(char C) {
  return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

// At most ALimit bytes of AText's front, never ending inside a UTF-8 sequence.
size_t CutPoint(std::string_view AText, size_t ALimit) {
  if (AText.size() <= ALimit)
    return AText.size();
  while (ALimit > 0 && IsContinuationByte(AText[ALimit]))
    --ALimit;
  return ALimit;
}

// What a run keeps of one stream: up to cMaxKeptBytes, each line up to cMaxLineBytes. What goes
// beyond is read all the same and only counted, so that a tool that writes without end, or
// without a line break, costs a bounded amount of memory.
class TKeptStream {
public:
  void Append(std::string_view AData) {
    if (FPendingCR) {
      FPendingCR = false;
      if (AData.front() == '\n') {
        Keep("\n");
        AData.remove_prefix(1);
      }
      FLineEnd = FText.size();
    }
    while (!AData.empty()) {
      const auto* Break = static_cast<const char*>(std::memchr(AData.data(), '\n', AData.size()));
      const size_t CR =
          FindCR(AData, Break ? static_cast<size_t>(Break - AData.data()) : AData.size());
      size_t At = CR != std::string_view::npos ? CR
                  : Break                      ? static_cast<size_t>(Break - AData.data())
                                               : std::string_view::npos;
      if (At == std::string_view::npos) {
        AddToLine(AData);
        return;
      }
      AddToLine(AData.substr(0, At));
      size_t BreakSize = 1;
      if (AData[At] == '\r' && At + 1 < AData.size() && AData[At + 1] == '\n')
        BreakSize = 2;
      EndLine(AData.substr(At, BreakSize));
      // A CR at the very end may be the first half of a CR LF: the line ends with the next piece.
      if (AData[At] == '\r' && At + 1 == AData.size())
        FPendingCR = true;
      else
        FLineEnd = FText.size();
      AData.remove_prefix(At + BreakSize);
    }
  }

  // What was kept, the end marker included; call once, after the last Append.
  std::string& Finish() {
    if (FLineBytes > FKeptOfLine && !FFull)
      FText.append("\u2026 (" + std::to_string(FLineBytes) + " bytes)");
    if (FNotKept > 0) {
      if (!FText.empty() && FText.back() != '\n')
        FText += '\n';
      FText.append("\u2026 " + std::to_string(FNotKept) + " bytes not kept\n");
    }
    FLineEnd = FText.size();
    return FText;
  }

  const std::string& Text() const { return FText; }
  std::string& Text() { return FText; }
  // Where the last whole line that was kept ends in Text.
  size_t LineEnd() const { return FLineEnd; }

private:
  // Only a CR before ABefore counts: the first break of the piece is looked for.
  static size_t FindCR(std::string_view AData, size_t ABefore) {
    const auto* CR = static_cast<const char*>(std::memchr(AData.data(), '\r', ABefore));
    return CR ? static_cast<size_t>(CR - AData.data()) : std::string_view::npos;
  }

  // Appends what the bound of the stream still allows; the rest is counted.
  void Keep(std::string_view AData) {
    if (FFull) {
      FNotKept += AData.size();
      return;
    }
    const size_t Room = cMaxKeptBytes - FText.size();
    if (AData.size() <= Room) {
      FText.append(AData);
      return;
    }
    const size_t Kept = CutPoint(AData, Room);
    FText.append(AData.substr(0, Kept));
    FNotKept += AData.size() - Kept;
    FFull = true;
  }

  void AddToLine(std::string_view APart) {
    if (FLineBytes < cMaxLineBytes) {
      const size_t Kept = CutPoint(APart, cMaxLineBytes - FLineBytes);
      Keep(APart.substr(0, Kept));
      FKeptOfLine += Kept;
    }
    FLineBytes += APart.size();
  }

  void EndLine(std::string_view ABreak) {
    if (FLineBytes > FKeptOfLine)
      Keep("\u2026 (" + std::to_string(FLineBytes) + " bytes)");
    Keep(ABreak);
    FLineBytes = 0;
    FKeptOfLine = 0;
  }

  std::string FText;
  size_t FLineEnd = 0;
  size_t FLineBytes = 0;
  size_t FKeptOfLine = 0;
  size_t FNotKept = 0;
  bool FFull = false;
  bool FPendingCR = false;
};

// The standard output and the standard error of a run, and the order in which their lines came,
// so that both can be told apart and also read together as they were written.
class TTwoStreams {
public:
  void Append(TStream AStream, std::string_view AData) {
    TKeptStream& Stream = AStream == TStream::Output ? FOutput : FError;
    const size_t Before = Stream.LineEnd();
    Stream.Append(AData);
    if (Stream.LineEnd() != Before)
      FOrder.push_back({AStream, Stream.LineEnd()});
  }

  // Call once, after the last Append.
  void Finish() {
    FOutput.Finish();
    FError.Finish();
  }

  std::string& Output() { return FOutput.Text(); }
  const std::string& Error() const { return FError.Text(); }

  // Both streams, whole lines in the order they were read; the last lines without a break come
  // at the end, standard output first.
  std::string Together() const {
    const std::string& Out = FOutput.Text();
    const std::string& Err = FError.Text();
    std::string Both;
    Both.reserve(Out.size() + Err.size() + 1);
    size_t OutputDone = 0;
    size_t ErrorDone = 0;
    for (const auto& Piece : FOrder) {
      const bool IsOutput = Piece.Stream == TStream::Output;
      size_t& Done = IsOutput ? OutputDone : ErrorDone;
      const size_t End = std::min(Piece.End, (IsOutput ? Out : Err).size());
      if (End > Done)
        Both.append(IsOutput ? Out : Err, Done, End - Done);
      Done = std::max(Done, End);
    }
    const std::string_view OutputRest = std::string_view(Out).substr(OutputDone);
    const std::string_view ErrorRest = std::string_view(Err).substr(ErrorDone);
    Both.append(OutputRest);
    if (!OutputRest.empty() && !ErrorRest.empty() && OutputRest.back() != '\n')
      Both += '\n';
    Both.append(ErrorRest);
    return Both;
  }

private:
  struct TPiece {
    TStream Stream;
    // Where the lines of this piece end in the text of their stream.
    size_t End;
  };
  TKeptStream FOutput;
  TKeptStream FError;
  // One entry per read that ended a line, and none once both streams are full.
  std::vector<TPiece> FOrder;
};

// "not found" rather than "No such file or directory": the reason speaks of a tool.
std::string StartFailure(int AError) {
  switch (AError) {
  case ENOENT:
  case ENOTDIR:
    return "not found";
  case EACCES:
  case EPERM:
    return "not executable";
  case ENOEXEC:
    return "not a program this system can run";
  case ECANCELED:
    return "the program is ending";
  case cBadEnvironment:
    return "a variable of its environment has no proper name";
  default:
    break;
  }
  std::string Text = std::strerror(AError);
  if (!Text.empty() && Text.front() >= 'A' && Text.front() <= 'Z')
    Text.front() = static_cast<char>(Text.front() - 'A' + 'a');
  return Text;
}

const char* SignalName(int ASignal) {
  struct TName {
    int Signal;
    const char* Name;
  };
  static const TName cSignalNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
  };
  for (const TName& Entry : cSignalNames)
    if (Entry.Signal == ASignal)
      return Entry.Name;
  return nullptr;
}

// "600 s", or "0.25 s" for a deadline below a second (tests).
std::string Seconds(std::chrono::milliseconds ALength) {
  const auto Count = ALength.count();
  if (Count % 1000 == 0)
    return std::to_string(Count / 1000) + " s";
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3g s", static_cast<double>(Count) / 1000.0);
  return Text;
}

bool IsRefusing() {
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  return State.Refusing;
}

// Why a run that was started did not end by itself, or empty when it did.
void JudgeEnd(TRunResult& AResult, const std::string& ATool, TChild& AChild,
              const TStopRule& ARule) {
  AResult.End = TRunEnd::Exited;
  // A tool that was stopped did not finish its work, even when it ends with 0 on SIGTERM.
  if (ARule.Cause() != TRunEnd::Exited && AResult.Status == 0)
    AResult.Status = 128 + SIGTERM;
  if (ARule.Cause() == TRunEnd::TimedOut) {
    AResult.End = TRunEnd::TimedOut;
    AResult.Reason =
        ATool + " ended after " + Seconds(ARule.DeadlineLength()) + " without finishing";
    return;
  }
  if (ARule.Cause() == TRunEnd::Stopped) {
    AResult.End = TRunEnd::Stopped;
    AResult.Reason = ATool + " was stopped: " + ARule.CancelReason();
    return;
  }
  const int Signal = AChild.EndSignal();
  if (Signal == 0)
    return;
  if (IsRefusing()) {
    AResult.End = TRunEnd::Stopped;
    AResult.Reason = ATool + " was stopped: the program is ending";
    return;
  }
  AResult.End = TRunEnd::Signalled;
  const char* Name = SignalName(Signal);
  AResult.Reason = ATool + " killed by signal " + std::to_string(Signal) +
                   (Name ? std::string(" (") + Name + ")" : std::string());
}

std::shared_ptr<const TCancelToken> CancelOf(const TRunOptions& AOptions) {
  return AOptions.Cancel ? AOptions.Cancel : TCancelToken::Current();
}

// Runs the child to its end. Its standard output goes to AResult.Output or AFile; with AFile, its
// standard error goes to AFileError when that is given.
// A run that fails gives AResult.Output both streams in the order they were read: tools report
// progress on standard output and the reason of a failure on standard error, and the reason must
// not be lost. A run that succeeds gives standard output alone, where the formats that callers
// parse live.
void RunAndCollect(const std::string& ACmd, const std::string& AParams, const TRunOptions& AOptions,
                   TRunResult& AResult, TOutputFile* AFile, std::string* AFileError) {
  const std::string Tool = ToolName(ACmd, AParams);
  const std::shared_ptr<const TCancelToken> Cancel = CancelOf(AOptions);
  // A cancelled job starts nothing more. One cancelled after this look stops at the rule's first
  // look, before any of its output is read.
  if (Cancel && Cancel->IsCancelled()) {
    AResult.Status = -1;
    AResult.End = TRunEnd::NotStarted;
    AResult.Reason = Tool + " was stopped: " + Cancel->Reason();
    if (AFileError)
      *AFileError = AResult.Reason;
    return;
  }
  TChild Child;
  if (!Child.Spawn(ResolveToolPath(ACmd), ACmd, AParams, AOptions.CurrentDir, AOptions.Environment,
                   AOptions.ErrorWithOutput, AOptions.Input)) {
    AResult.Status = -1;
    AResult.End = TRunEnd::NotStarted;
    AResult.Reason = Tool + " could not be started: " + StartFailure(errno);
    if (AFileError)
      *AFileError = AResult.Reason;
    return;
  }
  TStopRule Rule(AOptions.Deadline, Cancel);
  TTwoStreams Streams;
  Child.Pump(
      [&](TStream AStream, std::string_view AData) {
        if (!AFile)
          Streams.Append(AStream, AData);
        else if (AStream == TStream::Output)
          AFile->Write(AData);
        else if (AFileError)
          Streams.Append(AStream, AData);
      },
      &Rule);
  AResult.Status = Child.Reap();
  Streams.Finish();
  JudgeEnd(AResult, Tool, Child, Rule);
  if (!AFile) {
    AResult.Output = AResult.Status == 0 ? TakeValidUTF8(std::move(Streams.Output()))
                                         : TakeValidUTF8(Streams.Together());
  } else if (AFileError) {
    const TRunResult Error{.Output = ToValidUTF8(Streams.Error()), .Reason = AResult.Reason};
    *AFileError = Error.OutputWithReason();
  }
}

// How often the reaper of a detached child asks whether it has ended: such children (a terminal
// window) may run for hours, and nobody waits for their end.
constexpr auto cDetachedCheckInterval = std::chrono::milliseconds(250);

// Starts a child that is left to itself: standard input from /dev/null, standard output and error
// as ours, a session of its own so that it is not stopped with our terminal or process group.
bool SpawnDetached(const std::string& AExecutable, const std::string& AProgramName,
                   const std::string& AParams, const TRunOptions& AOptions, pid_t& APid) {
  if (!HasValidNames(AOptions.Environment)) {
    errno = EINVAL;
    return false;
  }
  TChildEnvironment Environment(AOptions.Environment);
  TSpawnSetup Setup;
  posix_spawn_file_actions_addopen(&Setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#ifdef POSIX_SPAWN_SETSID
  PrepareSpawn(Setup, AOptions.CurrentDir, POSIX_SPAWN_SETSID);
#else
  posix_spawnattr_setpgroup(&Setup.Attributes, 0);
  PrepareSpawn(Setup, AOptions.CurrentDir, POSIX_SPAWN_SETPGROUP);
#endif
  std::vector<std::string> Args = ParamsToArgs(AParams);
  const std::vector<char*> Argv = ArgvOf(AProgramName, Args);
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  const int Error = State.Refusing
                        ? ECANCELED
                        : posix_spawn(&APid, AExecutable.c_str(), &Setup.Actions, &Setup.Attributes,
                                      Argv.data(), Environment.Envp());
  errno = Error;
  return Error == 0;
}

// Reaps a detached child once it ends. Gives up when the program ends (runs are refused): the
// child lives on, and the system reaps it after us.
void ReapDetached(pid_t APid) {
  TRegistryState& State = Registry();
  for (;;) {
    int Status = 0;
    const pid_t Result = ::waitpid(APid, &Status, WNOHANG);
    if (Result == APid || (Result < 0 && errno != EINTR))
      return;
    std::unique_lock Guard(State.Lock);
    if (State.Refusing ||
        State.Changed.wait_for(Guard, cDetachedCheckInterval, [&] { return State.Refusing; }))
      return;
  }
}

void KillAndReap(pid_t APid) {
  ::kill(APid, SIGKILL);
  int Status = 0;
  while (::waitpid(APid, &Status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

// The lock under which a runner's events are raised, shared with its runs so that it outlives the
// runner: the runner's end then waits for a handler of any of its runs, also for one that started
// the next run from inside itself and has not returned yet.
class TRunProcessGate {
public:
  explicit TRunProcessGate(TRunProcess* AOwner) : Owner(AOwner) {}
  std::recursive_mutex Lock;
  TRunProcess* Owner;
};

class TProcessTask : public std::enable_shared_from_this<TProcessTask> {
public:
  TProcessTask(std::shared_ptr<TRunProcessGate> AGate,
               std::shared_ptr<std::atomic<bool>> ATerminated, std::chrono::milliseconds ADeadline)
      : FGate(std::move(AGate)), FTerminated(std::move(ATerminated)),
        FStopToken(std::make_shared<TCancelToken>()), FRule(ADeadline, FStopToken) {}

  bool OpenOutputFile(const std::string& AFileName) {
    FFile = std::make_unique<TOutputFile>();
    return FFile->Open(AFileName);
  }
  bool Launch(const std::string& AExecutable, const std::string& ACmd, const std::string& AParams,
              const std::string& ACurrentDir) {
    FTool = ToolName(ACmd, AParams);
    return FChild.Spawn(AExecutable, ACmd, AParams, ACurrentDir, {});
  }
  // The thread that serves the pipes and raises the events; false when none could be started
  // (the child is then killed and reaped).
  bool Start();
  void Stop();
  void Detach() {
    std::lock_guard Guard(FGate->Lock);
    FDetached = true;
  }
  bool IsAlive() { return !FChild.IsReaped(); }

private:
  void Serve();
  void RaiseOutput(const std::string& AText);
  void RaiseTerminated(uint32_t AExitCode);

  // The owner, while this run is its current one (FDetached clear); guarded by FGate->Lock.
  TRunProcess* Owner() const { return FDetached ? nullptr : FGate->Owner; }

  TChild FChild;
  std::shared_ptr<TRunProcessGate> FGate;
  // This run's flag, which its runner reads while this is its current run.
  std::shared_ptr<std::atomic<bool>> FTerminated;
  bool FDetached = false;
  std::atomic<bool> FStopped{false};
  // Cancelled by Stop: the pump then stops the child as its rule says (SIGTERM, then SIGKILL).
  std::shared_ptr<TCancelToken> FStopToken;
  TStopRule FRule;
  std::string FTool;
  std::unique_ptr<TOutputFile> FFile;
  TLineSplitter FOutputLines;
  TLineSplitter FErrorLines;
};

bool TProcessTask::Start() {
  if (StartRegisteredThread([Self = shared_from_this()] { Self->Serve(); }))
    return true;
  FChild.Signal(SIGKILL);
  FChild.Reap();
  return false;
}

void TProcessTask::Stop() {
  {
    // Waits for a line being delivered, so no line follows once Terminate returns.
    std::lock_guard Guard(FGate->Lock);
    FStopped = true;
  }
  FStopToken->Cancel("it was asked to stop");
}

void TProcessTask::Serve() {
  FChild.Pump(
      [this](TStream AStream, std::string_view AData) {
        if (FFile) {
          if (AStream == TStream::Output)
            FFile->Write(AData);
          return;
        }
        auto& Lines = AStream == TStream::Output ? FOutputLines : FErrorLines;
        RaiseOutput(Lines.Feed(AData));
      },
      &FRule);
  if (!FFile) {
    RaiseOutput(FOutputLines.Finish());
    RaiseOutput(FErrorLines.Finish());
  }
  const int Status = FChild.Reap();
  const bool TimedOut = FRule.Cause() == TRunEnd::TimedOut;
  uint32_t ExitCode = FStopped || TimedOut ? cAllOnesExitCode : static_cast<uint32_t>(Status);
  if (TimedOut)
    TOSLog::d("TRunProcess: %s ended after %lld ms without finishing", FTool.c_str(),
              static_cast<long long>(FRule.DeadlineLength().count()));
  if (FFile && !FFile->Commit()) {
    const std::string Overflow = FFile->Overflow();
    TOSLog::d("TRunProcess: the output could not be written to \"%s\"%s", FFile->FileName().c_str(),
              (Overflow.empty() ? "" : " (" + Overflow + ")").c_str());
    ExitCode = cAllOnesExitCode;
  }
  RaiseTerminated(ExitCode);
}

void TProcessTask::RaiseOutput(const std::string& AText) {
  if (AText.empty())
    return;
  std::lock_guard Guard(FGate->Lock);
  TRunProcess* const Runner = Owner();
  if (!Runner || FStopped)
    return;
  try {
    Runner->DoOutput(ToValidUTF8(AText));
  } catch (const std::exception& E) {
    TOSLog::d("TRunProcess: output handler raised: %s", E.what());
  } catch (...) {
    TOSLog::d("TRunProcess: output handler raised");
  }
}

void TProcessTask::RaiseTerminated(uint32_t AExitCode) {
  std::lock_guard Guard(FGate->Lock);
  *FTerminated = true;
  TRunProcess* const Runner = Owner();
  if (!Runner)
    return;
  try {
    Runner->DoTerminated(AExitCode);
  } catch (const std::exception& E) {
    TOSLog::d("TRunProcess: termination handler raised: %s", E.what());
  } catch (...) {
    TOSLog::d("TRunProcess: termination handler raised");
  }
}

TRunProcess::TRunProcess()
    : FTerminated(std::make_shared<std::atomic<bool>>(true)),
      FGate(std::make_shared<TRunProcessGate>(this)) {}

TRunProcess::~TRunProcess() {
  ReleaseTask();
  DetachEvents();
}

void TRunProcess::DetachEvents() {
  std::lock_guard Guard(FGate->Lock);
  FGate->Owner = nullptr;
}

void TRunProcess::ReleaseTask() {
  std::shared_ptr<TProcessTask> Previous;
  {
    std::lock_guard Guard(FTaskLock);
    Previous.swap(FTask);
  }
  if (Previous)
    Previous->Detach();
}

bool TRunProcess::IsTerminated() const {
  std::lock_guard Guard(FTaskLock);
  return *FTerminated;
}

bool TRunProcess::GetIsRunning() {
  std::lock_guard Guard(FTaskLock);
  return !*FTerminated && FTask && FTask->IsAlive();
}

bool TRunProcess::Run() {
  // A flag of this run's own: the previous run, which may still be ending, keeps its flag.
  const auto Terminated = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard Guard(FTaskLock);
    FTerminated = Terminated;
  }
  const std::string Executable = ResolveToolPath(FCmdLine);
  if (!IsExecutableFile(Executable)) {
    TOSLog::d("isExecutableFileAtPath for \"%s\" is FALSE", FCmdLine.c_str());
    return false;
  }
  ReleaseTask();
  auto Task = std::make_shared<TProcessTask>(FGate, Terminated, FDeadline);
  if (!OutputFileName().empty() && !Task->OpenOutputFile(OutputFileName())) {
    TOSLog::d("TRunProcess: cannot create the output file \"%s\"", OutputFileName().c_str());
    return false;
  }
  if (!Task->Launch(Executable, FCmdLine, FParams, CurrentPath())) {
    TOSLog::d("FTask.launchAndReturnError returned FALSE");
    return false;
  }
  {
    std::lock_guard Guard(FTaskLock);
    FTask = Task;
  }
  if (!Task->Start()) {
    ReleaseTask();
    TOSLog::d("FTask.launchAndReturnError returned FALSE");
    return false;
  }
  return true;
}

void TRunProcess::Terminate() {
  std::shared_ptr<TProcessTask> Task;
  std::shared_ptr<std::atomic<bool>> Terminated;
  {
    std::lock_guard Guard(FTaskLock);
    Task = FTask;
    Terminated = FTerminated;
  }
  if (Terminated->exchange(true))
    return;
  if (!Task) {
    TOSLog::d("TRunProcess.Terminate (FTask = nil)");
    return;
  }
  Task->Stop();
}

int TRunProcessSync::Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                         const std::string& ACurrentDir) {
  return Run(ACmd, AParams, AOutput, TRunOptions{.CurrentDir = ACurrentDir});
}

int TRunProcessSync::Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                         const TRunOptions& AOptions) {
  TRunResult Result = Execute(ACmd, AParams, AOptions);
  AOutput = Result.Reason.empty() ? std::move(Result.Output) : Result.OutputWithReason();
  return Result.Status;
}

TRunResult TRunProcessSync::Execute(const std::string& ACmd, const std::string& AParams,
                                    const TRunOptions& AOptions) {
  TRunResult Result;
  RunAndCollect(ACmd, AParams, AOptions, Result, nullptr, nullptr);
  return Result;
}

int TRunProcessSync::RunRedir(const std::string& ACmd, const std::string& AParams,
                              const std::string& AOutputFileName, const std::string& ACurrentDir,
                              std::string* AErrorOutput) {
  return RunRedir(ACmd, AParams, AOutputFileName, TRunOptions{.CurrentDir = ACurrentDir},
                  AErrorOutput);
}

int TRunProcessSync::RunRedir(const std::string& ACmd, const std::string& AParams,
                              const std::string& AOutputFileName, const TRunOptions& AOptions,
                              std::string* AErrorOutput) {
  if (AErrorOutput)
    AErrorOutput->clear();
  TOutputFile File;
  if (!File.Open(AOutputFileName)) {
    TOSLog::d("TRunProcessSync: cannot create the output file \"%s\"", AOutputFileName.c_str());
    return -1;
  }
  TRunOptions Options = AOptions;
  Options.ErrorWithOutput = false;
  TRunResult Result;
  RunAndCollect(ACmd, AParams, Options, Result, &File, AErrorOutput);
  if (Result.End == TRunEnd::NotStarted)
    return -1;
  if (!File.Commit()) {
    if (AErrorOutput && !File.Overflow().empty())
      *AErrorOutput =
          TRunResult{.Output = *AErrorOutput, .Reason = File.Overflow()}.OutputWithReason();
    TOSLog::d("TRunProcessSync: the output could not be written to \"%s\"",
              AOutputFileName.c_str());
    return -1;
  }
  return Result.Status;
}

bool TRunProcessSync::StartDetached(const std::string& ACmd, const std::string& AParams,
                                    const TRunOptions& AOptions) {
  pid_t Pid = -1;
  if (!SpawnDetached(ResolveToolPath(ACmd), ACmd, AParams, AOptions, Pid)) {
    TOSLog::d("TRunProcessSync: \"%s\" could not be started: %s", ACmd.c_str(),
              std::strerror(errno));
    return false;
  }
  if (StartRegisteredThread([Pid] { ReapDetached(Pid); }))
    return true;
  // Nothing would reap it: a start that cannot be completed is undone.
  KillAndReap(Pid);
  TOSLog::d("TRunProcessSync: no thread could reap \"%s\"", ACmd.c_str());
  return false;
}

bool TProcessRegistry::TerminateAll(std::chrono::milliseconds AGrace) {
  using TClock = std::chrono::steady_clock;
  TRegistryState& State = Registry();
  auto AllEnded = [&State] {
    return std::all_of(State.Children.begin(), State.Children.end(),
                       [](TChild* AChild) { return AChild->HasEnded(); });
  };
  bool InGrace;
  {
    std::unique_lock Guard(State.Lock);
    State.Refusing = true;
    State.Changed.notify_all();
    for (TChild* Child : State.Children)
      Child->Signal(SIGTERM);
    // Polled as well as woken: a child that ends is noticed by its reaper only some time later.
    const auto Deadline = TClock::now() + AGrace;
    InGrace = AllEnded();
    while (!InGrace && TClock::now() < Deadline) {
      State.Changed.wait_until(Guard, std::min(Deadline, TClock::now() + cPollInterval));
      InGrace = AllEnded();
    }
    for (TChild* Child : State.Children)
      if (!Child->HasEnded())
        Child->Signal(SIGKILL);
  }
  // The runner threads end once their children have; a thread that stays busy (a handler waiting
  // for this thread) is not waited for without end.
  const auto Self = std::this_thread::get_id();
  auto OthersDone = [&] {
    return std::all_of(State.Threads.begin(), State.Threads.end(), [&](const auto& AEntry) {
      return AEntry.Done || AEntry.Thread.get_id() == Self;
    });
  };
  bool Joined;
  {
    std::unique_lock Guard(State.Lock);
    Joined = State.Changed.wait_for(Guard, cJoinPatience, OthersDone);
  }
  JoinFinishedThreads();
  {
    std::lock_guard Guard(State.Lock);
    Joined = Joined && OthersDone();
  }
  return InGrace && Joined;
}

void TProcessRegistry::KillAllNow() {
  for (auto& Slot : RunningGroups)
    if (const pid_t Group = Slot.load(); Group > 0)
      ::kill(-Group, SIGKILL);
}

void TProcessRegistry::AllowRuns() {
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  State.Refusing = false;
}

size_t TProcessRegistry::ChildCount() {
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  return State.Children.size();
}

size_t TProcessRegistry::ThreadCount() {
  JoinFinishedThreads();
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  return State.Threads.size();
}

void TProcessRegistry::SetBeforeThreadStart(std::function<void()> AHook) {
  TRegistryState& State = Registry();
  std::lock_guard Guard(State.Lock);
  State.BeforeThreadStart = std::move(AHook);
}

} // namespace OV
