// Child processes on POSIX systems: posix_spawn without a shell, pipes drained by poll(2) as the
// output comes, children reaped by the thread that serves them.
#include "OV.RunProcess.h"

#include "OV.OSLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <poll.h>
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

void CloseFd(int& AFd) {
  if (AFd >= 0)
    ::close(AFd);
  AFd = -1;
}

// Both ends close on exec: a child started by another thread at the same moment must not keep a
// write end open, or our read end would never see the end of the stream.
bool MakePipe(int AEnds[2]) {
  if (::pipe2(AEnds, O_CLOEXEC) != 0)
    return false;
  // Only our read end is non-blocking; the child's write end stays as programs expect it.
  const int Flags = ::fcntl(AEnds[0], F_GETFL);
  ::fcntl(AEnds[0], F_SETFL, Flags | O_NONBLOCK);
  return true;
}

int DecodeWaitStatus(int AStatus) {
  if (WIFEXITED(AStatus))
    return WEXITSTATUS(AStatus);
  if (WIFSIGNALED(AStatus))
    return 128 + WTERMSIG(AStatus);
  return -1;
}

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

// One child with its two output pipes. Reaping and signalling share a lock, so a signal never
// reaches a process that took over the pid of a reaped child.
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
             const std::vector<TEnvironmentVariable>& AEnvironment, bool AErrorWithOutput = false);
  // Reads both pipes as data arrives, handing each piece to ASink, until the child has ended and
  // what it left in the pipes has been read.
  template <class TSink> void Pump(TSink&& ASink);
  // Waits for the end of the child; its exit status (128 + signal number when a signal ended it).
  int Reap();
  void Signal(int ASignal);
  bool IsReaped() {
    std::lock_guard Guard(FLock);
    return FReaped;
  }

private:
  bool HasEnded();
  // One read; false at the end of the stream.
  template <class TSink> bool ReadOnce(int AFd, TStream AStream, TSink& ASink);
  template <class TSink> void ReadToEmpty(int& AFd, TStream AStream, TSink& ASink);

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::mutex FLock;
  bool FReaped = true;
  int FStatus = -1;
  char FBuffer[cReadSize];
};

bool TChild::Spawn(const std::string& AExecutable, const std::string& AProgramName,
                   const std::string& AParams, const std::string& ACurrentDir,
                   const std::vector<TEnvironmentVariable>& AEnvironment, bool AErrorWithOutput) {
  if (!HasValidNames(AEnvironment)) {
    errno = EINVAL;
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
  FOut = OutPipe[0];
  FErr = ErrPipe[0];

  TSpawnSetup Setup;
  posix_spawn_file_actions_addopen(&Setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Setup.Actions, OutPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Setup.Actions, AErrorWithOutput ? OutPipe[1] : ErrPipe[1],
                                   STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that other code opened without close-on-exec stay out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&Setup.Actions, STDERR_FILENO + 1);
#endif
  if (!ACurrentDir.empty())
    posix_spawn_file_actions_addchdir_np(&Setup.Actions, ACurrentDir.c_str());

  // The child starts with default signal handling and nothing blocked, whatever this process
  // ignores (a server ignores SIGPIPE, and ignored signals survive exec).
  short Flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  Flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t Signals;
  sigemptyset(&Signals);
  posix_spawnattr_setsigmask(&Setup.Attributes, &Signals);
  sigfillset(&Signals);
  sigdelset(&Signals, SIGKILL);
  sigdelset(&Signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&Setup.Attributes, &Signals);
  posix_spawnattr_setflags(&Setup.Attributes, Flags);

  std::vector<std::string> Args = ParamsToArgs(AParams);
  std::vector<char*> Argv;
  Argv.reserve(Args.size() + 2);
  Argv.push_back(const_cast<char*>(AProgramName.c_str()));
  for (auto& Arg : Args)
    Argv.push_back(Arg.data());
  Argv.push_back(nullptr);

  pid_t Pid = -1;
  const int Error = posix_spawn(&Pid, AExecutable.c_str(), &Setup.Actions, &Setup.Attributes,
                                Argv.data(), Environment.Envp());
  ::close(OutPipe[1]);
  CloseFd(ErrPipe[1]);
  if (Error != 0) {
    CloseFd(FOut);
    CloseFd(FErr);
    errno = Error;
    return false;
  }
  std::lock_guard Guard(FLock);
  FPid = Pid;
  FReaped = false;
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

template <class TSink> void TChild::Pump(TSink&& ASink) {
  auto LastCheck = std::chrono::steady_clock::now();
  while (FOut >= 0 || FErr >= 0) {
    pollfd Fds[2];
    nfds_t Count = 0;
    if (FOut >= 0)
      Fds[Count++] = {FOut, POLLIN, 0};
    if (FErr >= 0)
      Fds[Count++] = {FErr, POLLIN, 0};
    const int Ready = ::poll(Fds, Count, static_cast<int>(cExitCheckInterval.count()));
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
  ReadToEmpty(FOut, TStream::Output, ASink);
  ReadToEmpty(FErr, TStream::Error, ASink);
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
  std::lock_guard Guard(FLock);
  if (FReaped)
    return FStatus;
  int Status = 0;
  pid_t Result;
  do {
    Result = ::waitpid(FPid, &Status, 0);
  } while (Result < 0 && errno == EINTR);
  FReaped = true;
  FStatus = Result == FPid ? DecodeWaitStatus(Status) : -1;
  return FStatus;
}

void TChild::Signal(int ASignal) {
  std::lock_guard Guard(FLock);
  if (!FReaped)
    ::kill(FPid, ASignal);
}

// An output file replaced whole when the child ends: the output streams into a temporary file in
// the same folder, renamed over the target at the end. Readers see the earlier file or the new one.
// Not flushed to disk: these files are tool output that a new run recreates.
class TOutputFile {
public:
  TOutputFile() = default;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  ~TOutputFile() { Discard(); }

  bool Open(const std::string& AFileName) {
    namespace fs = std::filesystem;
    const fs::path Target(AFileName);
    const fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
    FTemp = (Folder / ("." + Target.filename().string() + ".XXXXXX")).string();
    FFd = ::mkostemp(FTemp.data(), O_CLOEXEC);
    if (FFd < 0) {
      FTemp.clear();
      return false;
    }
    ::fchmod(FFd, 0644);
    FFileName = AFileName;
    return true;
  }

  void Write(std::string_view AData) {
    while (!FFailed && !AData.empty()) {
      const ssize_t N = ::write(FFd, AData.data(), AData.size());
      if (N < 0 && errno == EINTR)
        continue;
      FFailed = N <= 0;
      if (N > 0)
        AData.remove_prefix(static_cast<size_t>(N));
    }
  }

  bool Commit() {
    const bool Closed = ::close(FFd) == 0;
    FFd = -1;
    if (FFailed || !Closed || ::rename(FTemp.c_str(), FFileName.c_str()) != 0) {
      Discard();
      return false;
    }
    FTemp.clear();
    return true;
  }

  const std::string& FileName() const { return FFileName; }

  void Discard() {
    CloseFd(FFd);
    if (!FTemp.empty())
      ::unlink(FTemp.c_str());
    FTemp.clear();
  }

private:
  std::string FFileName;
  std::string FTemp;
  int FFd = -1;
  bool FFailed = false;
};

bool IsExecutableFile(const std::string& APath) {
  struct stat Info {};
  return ::stat(APath.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
         ::access(APath.c_str(), X_OK) == 0;
}

// Runs the child to its end; false when it could not be launched. Its standard output goes to
// AOutput or AFile; with AFile, its standard error goes to AFileError when that is given.
bool RunAndCollect(const std::string& ACmd, const std::string& AParams, const TRunOptions& AOptions,
                   std::string* AOutput, TOutputFile* AFile, std::string* AFileError,
                   int& AStatus) {
  TChild Child;
  if (!Child.Spawn(ResolveToolPath(ACmd), ACmd, AParams, AOptions.CurrentDir, AOptions.Environment,
                   AOptions.ErrorWithOutput))
    return false;
  std::string Error;
  Child.Pump([&](TStream AStream, std::string_view AData) {
    if (AStream == TStream::Output) {
      if (AFile)
        AFile->Write(AData);
      else
        AOutput->append(AData);
    } else if ((AOutput && AOutput->empty()) || AFileError) {
      // Standard error only counts while there is no standard output.
      Error.append(AData);
    }
  });
  AStatus = Child.Reap();
  if (AOutput) {
    if (AStatus != 0 && AOutput->empty())
      AOutput->swap(Error);
    *AOutput = ToValidUTF8(*AOutput);
  } else if (AFileError) {
    *AFileError = ToValidUTF8(Error);
  }
  return true;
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
               std::shared_ptr<std::atomic<bool>> ATerminated)
      : FGate(std::move(AGate)), FTerminated(std::move(ATerminated)) {}

  bool OpenOutputFile(const std::string& AFileName) {
    FFile = std::make_unique<TOutputFile>();
    return FFile->Open(AFileName);
  }
  bool Launch(const std::string& AExecutable, const std::string& ACmd, const std::string& AParams,
              const std::string& ACurrentDir) {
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
  std::unique_ptr<TOutputFile> FFile;
  TLineSplitter FOutputLines;
  TLineSplitter FErrorLines;
};

bool TProcessTask::Start() {
  try {
    std::thread([Self = shared_from_this()] { Self->Serve(); }).detach();
    return true;
  } catch (const std::system_error&) {
    FChild.Signal(SIGKILL);
    FChild.Reap();
    return false;
  }
}

void TProcessTask::Stop() {
  {
    // Waits for a line being delivered, so no line follows once Terminate returns.
    std::lock_guard Guard(FGate->Lock);
    FStopped = true;
  }
  FChild.Signal(SIGTERM);
}

void TProcessTask::Serve() {
  FChild.Pump([this](TStream AStream, std::string_view AData) {
    if (FFile) {
      if (AStream == TStream::Output)
        FFile->Write(AData);
      return;
    }
    auto& Lines = AStream == TStream::Output ? FOutputLines : FErrorLines;
    RaiseOutput(Lines.Feed(AData));
  });
  if (!FFile) {
    RaiseOutput(FOutputLines.Finish());
    RaiseOutput(FErrorLines.Finish());
  }
  const int Status = FChild.Reap();
  uint32_t ExitCode = FStopped ? cAllOnesExitCode : static_cast<uint32_t>(Status);
  if (FFile && !FFile->Commit()) {
    TOSLog::d("TRunProcess: the output could not be written to \"%s\"", FFile->FileName().c_str());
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
  auto Task = std::make_shared<TProcessTask>(FGate, Terminated);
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
  AOutput.clear();
  int Status = -1;
  RunAndCollect(ACmd, AParams, AOptions, &AOutput, nullptr, nullptr, Status);
  return Status;
}

int TRunProcessSync::RunRedir(const std::string& ACmd, const std::string& AParams,
                              const std::string& AOutputFileName, const std::string& ACurrentDir,
                              std::string* AErrorOutput) {
  if (AErrorOutput)
    AErrorOutput->clear();
  TOutputFile File;
  if (!File.Open(AOutputFileName)) {
    TOSLog::d("TRunProcessSync: cannot create the output file \"%s\"", AOutputFileName.c_str());
    return -1;
  }
  int Status = -1;
  if (!RunAndCollect(ACmd, AParams, TRunOptions{.CurrentDir = ACurrentDir}, nullptr, &File,
                     AErrorOutput, Status))
    return -1;
  if (!File.Commit()) {
    TOSLog::d("TRunProcessSync: the output could not be written to \"%s\"",
              AOutputFileName.c_str());
    return -1;
  }
  return Status;
}

} // namespace OV
