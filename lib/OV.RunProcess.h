#pragma once

#include "OV.LogText.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OV {

class TBaseRunProcess;

// One line of a child's output (standard output and standard error alike).
using TProcessOutputEvent = std::function<void(TBaseRunProcess* Sender, const std::string& Output)>;
// The child has ended; ExitCode is the all-ones value when the run was stopped by Terminate.
using TProcessTerminatedEvent = std::function<void(TBaseRunProcess* Sender, uint32_t ExitCode)>;

// Exit code of a run that was stopped, or whose result could not be delivered (-1 read as signed).
inline constexpr uint32_t cAllOnesExitCode = 0xFFFFFFFFu;

// What a run keeps of each of its streams: a tool that writes without end costs this much memory
// at most. The rest is read and counted, and "… N bytes not kept" ends what is kept.
inline constexpr size_t cMaxKeptBytes = 16 * 1024 * 1024;
// What a run keeps of one line, the log's bound for a line: a longer line is cut there and ends
// with "… (N bytes)", its full size.
inline constexpr size_t cMaxLineBytes = TLogText::cMaxLineBytes;
// How long a child that was asked to stop (SIGTERM to its process group) may take before it is
// killed (SIGKILL).
inline constexpr std::chrono::milliseconds cStopGrace{3000};

class TCancelToken;

// How long a kind of tool run may take before it is stopped (TRunOptions::Deadline).
enum class TToolTime {
  // 30 s: a question the tool answers from the machine itself (security, xcode-select,
  // xcodebuild -version, notarytool --help, ps, open).
  Short,
  // 10 min: signing, packaging, zipping, stapling, a device install or launch, a question to
  // Apple's servers.
  Minutes,
  // 60 min: archive and export, an upload, a notarization submission (within the notarization's
  // own bound, 120 min by default).
  Long,
};
// Names the variable that shortens every tool deadline to that many seconds (1 to 86400), for
// tests and for trying out a slow tool; anything else there is ignored.
inline constexpr const char* cToolDeadlineVariable = "TAVRO_TOOL_DEADLINE";
std::chrono::milliseconds ToolDeadline(TToolTime AKind);

// The Apple developer tools run by the system, by their macOS paths, the Mac's own open,
// osascript and caffeinate (the Finder's reveal, AppleScript, no idle sleep during long jobs), and
// the free desktop's dbus-send (the file manager's reveal). Only these paths move under the tool
// root, so that everything else a process runs stays the system's own.
inline constexpr const char* cAppleToolPaths[] = {
    "/usr/bin/security",   "/usr/bin/codesign",  "/usr/bin/productsign",
    "/usr/bin/pkgbuild",   "/usr/bin/ditto",     "/usr/bin/xcode-select",
    "/usr/bin/xcodebuild", "/usr/bin/xcrun",     "/bin/ps",
    "/usr/bin/open",       "/usr/bin/osascript", "/usr/bin/dbus-send",
    "/usr/bin/caffeinate",
};

// Names the folder that stands for "/" when an Apple tool is run (empty or unset on a Mac).
inline constexpr const char* cToolRootVariable = "TAVRO_TOOL_ROOT";

// Where an installed program finds its stand-ins, relative to the folder of the program itself.
inline constexpr const char* cInstalledToolRoot = "../lib/tavro/standin";
// Where the program of a build tree finds them (build/app/tavro, build/standin/root).
inline constexpr const char* cBuildTreeToolRoot = "../standin/root";
// The file that marks a tool root as the stand-ins of this project.
inline constexpr const char* cStandinMarker = "tavro-standin";

bool IsAppleToolPath(const std::string& APath);
// For an installed program on a system without Apple's tools (any but a Mac): when no tool root is
// set and /usr/bin/xcrun does not exist, the stand-ins installed beside AProgramFile (or those of
// the build tree that holds it) become the tool root (the variable is set, so child processes see
// it too). The root chosen, or empty when the tools are used as they are.
std::string UseInstalledToolRoot(const std::string& AProgramFile);
// The tool root in use; empty when Apple's tools run from their own paths.
std::string ToolRoot();
// Whether ARoot holds this project's stand-ins rather than Apple's tools.
bool IsStandinRoot(const std::string& ARoot);
// The file that runs for APath: an Apple tool path with the tool root in front when the root is
// set, any other path as it stands. Callers and logs keep APath.
std::string ResolveToolPath(const std::string& APath);

// Parameter strings: one string holds all arguments, separated by single spaces; a double-quoted
// part keeps its spaces, and a doubled quote inside it stands for one quote.

// Splits at every space outside double quotes; the quotes stay, empty pieces are kept ("a  b"
// gives "a", "", "b"; a trailing space gives an empty last piece; "" gives nothing).
std::vector<std::string> SplitParams(std::string_view AText);
// A piece that starts with a quote and has a closing one loses both, doubled quotes inside become
// one; text after the closing quote stays as it is. Any other piece passes unchanged.
std::string DequoteParam(std::string_view APiece);
// The child's arguments (after the program name) for a parameter string.
std::vector<std::string> ParamsToArgs(std::string_view AParams);
// AValue in double quotes with its quotes doubled: ParamsToArgs gives AValue back as one
// argument whatever it holds (quotes, spaces, line breaks), so that a value from outside can
// never add or change an argument. Use it for every quoted value that is not a fixed text.
// (An argument cannot carry a NUL byte; the child sees the value up to the first one.)
std::string QuoteParam(std::string_view AValue);

// Lines of a text, broken at CR, LF or CR LF; a final break adds no empty line, empty lines inside
// are kept, and an empty text has no lines.
std::vector<std::string> SplitLines(std::string_view AText);
// AText itself when it is valid UTF-8; otherwise each invalid sequence becomes U+FFFD.
std::string ToValidUTF8(std::string_view AData);
// The same for a text that is no longer needed: valid UTF-8, the common case, is not copied.
std::string TakeValidUTF8(std::string&& AData);

// Cuts a stream of output, read in pieces of any size, into whole lines: a line that arrives in
// several reads is delivered once, whole, and a CR LF split between two reads is one break. A line
// longer than cMaxLineBytes keeps its first cMaxLineBytes and ends with "… (N bytes)".
class TLineSplitter {
public:
  // The complete lines that AData finishes, with their breaks; the rest waits for more data.
  std::string Feed(std::string_view AData);
  // What is left at the end of the stream: a last line without a break (empty when none).
  std::string Finish();

private:
  void AppendToLine(std::string_view APart);
  void EndLine(std::string& AComplete, std::string_view ABreak);

  std::string FPartial;
  // Bytes of the current line, those dropped beyond the bound included.
  size_t FLineBytes = 0;
  bool FPendingCR = false;
};

// The name a reason gives a tool: the program's file name, and for xcrun the tool it runs
// ("xcodebuild", "xcrun altool").
std::string ToolName(const std::string& ACmd, const std::string& AParams);

class TBaseRunProcess {
public:
  TBaseRunProcess() = default;
  TBaseRunProcess(const TBaseRunProcess&) = delete;
  TBaseRunProcess& operator=(const TBaseRunProcess&) = delete;
  virtual ~TBaseRunProcess() = default;

  const std::string& CurrentPath() const { return FCurrentPath; }
  void SetCurrentPath(const std::string& AValue) { FCurrentPath = AValue; }
  uint32_t ExitCode() const { return FExitCode; }
  const std::string& OutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(const std::string& AValue) { FOutputFileName = AValue; }
  const TProcessOutputEvent& OnProcessOutput() const { return FOnProcessOutput; }
  void SetOnProcessOutput(TProcessOutputEvent AValue) { FOnProcessOutput = std::move(AValue); }
  const TProcessTerminatedEvent& OnProcessTerminated() const { return FOnProcessTerminated; }
  void SetOnProcessTerminated(TProcessTerminatedEvent AValue) {
    FOnProcessTerminated = std::move(AValue);
  }
  bool IsRunning() { return GetIsRunning(); }

  // Raises OnProcessOutput once per line of AOutput.
  virtual void DoOutput(const std::string& AOutput);
  // Stores AExitCode, then raises OnProcessTerminated.
  virtual void DoTerminated(uint32_t AExitCode);
  virtual bool GetIsRunning() { return false; }
  virtual bool Run() { return false; }
  virtual void Terminate() {}

protected:
  void InternalDoOutput(const std::string& AOutput);
  void InternalDoTerminated(uint32_t AExitCode);

private:
  std::string FCurrentPath;
  std::atomic<uint32_t> FExitCode{0};
  std::string FOutputFileName;
  TProcessOutputEvent FOnProcessOutput;
  TProcessTerminatedEvent FOnProcessTerminated;
};

// One child process of a TRunProcess, with its pipes and the thread that serves them.
class TProcessTask;
class TRunProcessGate;

// Runs a child asynchronously. Output lines and the termination event arrive on a background
// thread of the run (never the caller's); the termination event comes after the last line.
// The runner may be run again once its termination event has come, also from inside that event's
// handler. Destroying the runner, or running it again while a child still runs, lets that child
// go on unobserved: it is still reaped, but raises no further events.
// The events of one runner never overlap. Destruction, Run, Terminate and DetachEvents wait for an
// event handler that is running at that moment on another thread (a handler may call them itself,
// but must not destroy the runner).
class TRunProcess : public TBaseRunProcess {
public:
  TRunProcess();
  ~TRunProcess() override;

  const std::string& CommandLine() const { return FCmdLine; }
  // The executable, and the parameter string too when AValue holds more than the executable.
  void SetCommandLine(const std::string& AValue) { SetCmdLine(AValue); }
  const std::string& Params() const { return FParams; }
  void SetParams(const std::string& AValue) { FParams = AValue; }
  // Whether the current run has ended or was asked to stop (true before the first run). Each run
  // has a flag of its own, so that the end of an earlier run never marks a later one.
  bool IsTerminated() const;

  bool GetIsRunning() override;
  // Starts the child; true when it was launched. Returns at once.
  bool Run() override;
  // Asks the child to stop (SIGTERM to its process group, SIGKILL after cStopGrace); no output
  // follows, and the termination event carries the all-ones exit code.
  void Terminate() override;
  // How long a run may take (zero: no limit; the default). A run still going then is stopped
  // as by Terminate, and the reason is logged to the system log. Set it before Run.
  std::chrono::milliseconds Deadline() const { return FDeadline; }
  void SetDeadline(std::chrono::milliseconds AValue) { FDeadline = AValue; }
  // No event is raised once this returns, for this run or any later one; a handler running at
  // this moment on another thread is waited for. An owner whose handlers use its own members
  // calls it before any of them goes: destroying the runner waits as well, but a runner that is
  // a member goes after the members declared behind it, and a unique_ptr is cleared before what
  // it held is destroyed.
  void DetachEvents();

private:
  void SetCmdLine(const std::string& AValue);
  void ReleaseTask();

  std::string FCmdLine;
  std::string FParams;
  std::chrono::milliseconds FDeadline{0};
  std::shared_ptr<TProcessTask> FTask;
  // The flag of the current run, shared with its task; a new one for every run.
  std::shared_ptr<std::atomic<bool>> FTerminated;
  mutable std::mutex FTaskLock;
  std::shared_ptr<TRunProcessGate> FGate;
};

// One variable of a child's environment.
struct TEnvironmentVariable {
  std::string Name{};
  std::string Value{};
};

// How a synchronous run starts its child; what is left at its default behaves as the shorter
// forms of TRunProcessSync do. (Every member has an initializer, so that designated initializers
// may name only the ones they need.)
struct TRunOptions {
  // The child's working folder; empty means this process's own.
  std::string CurrentDir{};
  // Given to the child on top of the environment it inherits: a name listed here replaces the
  // inherited value, and of two equal names the later counts. This process's own environment
  // never changes, so children started by other threads at the same moment do not see them,
  // which makes this the place for secrets a tool reads from its environment. A name must be
  // non-empty and hold no "=" (the child is not launched otherwise); a value ends at its first
  // NUL byte.
  std::vector<TEnvironmentVariable> Environment{};
  // The child's standard error goes into the same pipe as its standard output, so that AOutput
  // holds both in the order written (a shell's "2>&1"), whatever the exit status. For tools that
  // report on standard error even when they succeed; without it, standard error counts only for
  // a failed run.
  bool ErrorWithOutput{false};
  // How long the tool may run (zero: no limit). Past it, its process group gets SIGTERM, then
  // SIGKILL after cStopGrace (or the deadline itself, when that is shorter), and the reason says
  // "<tool> ended after N s without finishing".
  std::chrono::milliseconds Deadline{0};
  // Stops the tool in the same way once cancelled ("<tool> was stopped: <the token's reason>"),
  // and a run under a token that is cancelled already is not started at all (TRunEnd::NotStarted
  // with that reason), so that a cancelled job starts nothing more. Empty: the token of the job
  // the calling thread works for (TCancelToken::Current), if any.
  std::shared_ptr<const TCancelToken> Cancel{};

  // When given, the child reads this text from its standard input (a pipe closed after it)
  // instead of /dev/null: the way to hand a tool a secret that must stay off its command line and
  // out of its environment. At most cMaxInputBytes, which a pipe holds whole, so that it is written
  // before the output is read and a child that never reads it cannot stall the run; a longer text
  // is refused as a child that could not be launched.
  std::optional<std::string> Input{};

  static constexpr size_t cMaxInputBytes = 4096;
};

// How a synchronous run ended.
enum class TRunEnd {
  // The tool ended by itself, with an exit status (0 or not).
  Exited,
  // A signal that nobody here sent ended it (SIGSEGV, say).
  Signalled,
  // Its deadline passed and it was stopped.
  TimedOut,
  // Its cancel token was cancelled, or the program ends, and it was stopped.
  Stopped,
  // It could not be started at all, or was not, since its cancel token was cancelled already.
  NotStarted,
};

struct TRunResult {
  // As TRunProcessSync::Run returns it: the exit status, 128 + the signal that ended the tool,
  // or -1 when it could not be started. A tool that was stopped (deadline, cancel token) and
  // still ended with 0 gives 128 + SIGTERM: it did not finish its work.
  int Status{-1};
  TRunEnd End{TRunEnd::NotStarted};
  // What Run gives in AOutput, without Reason.
  std::string Output{};
  // Empty when the tool ended by itself; otherwise why it did not: "xcodebuild could not be
  // started: not found", "xcodebuild killed by signal 11 (SIGSEGV)", "xcodebuild ended after
  // 600 s without finishing", "xcodebuild was stopped: the client went away".
  std::string Reason{};

  bool Succeeded() const { return End == TRunEnd::Exited && Status == 0; }
  // Output, and Reason on a line of its own after it when there is one.
  std::string OutputWithReason() const;
};

// Synchronous runs: the caller's thread waits for the child's end while its output is drained.
// Every child of the runners (but StartDetached's) leads a process group of its own, which is
// signalled as a whole: when the child ends, whatever it left running in its group is killed, so
// that no background process of a tool outlives its run or holds its output open.
class TRunProcessSync {
public:
  // The exit status, or -1 when the child could not be launched. AOutput receives the standard
  // output when the status is 0; otherwise the standard output and the standard error together,
  // line by line in the order they were read, so that the reason a tool gives for its failure is
  // kept (AOptions.ErrorWithOutput merges the two in every case).
  static int Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                 const std::string& ACurrentDir = "");
  // An abnormal end (see TRunResult::Reason) adds its reason as the last line of AOutput, so
  // that whoever shows or logs the output says why.
  static int Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                 const TRunOptions& AOptions);
  // The same run, with how it ended told apart.
  static TRunResult Execute(const std::string& ACmd, const std::string& AParams,
                            const TRunOptions& AOptions = {});
  // The same with the standard output written to AOutputFileName, replaced whole when the child
  // ends; -1 (and the file untouched) when the child could not be launched or the file could not
  // be written. AErrorOutput, when given, receives the standard error (valid UTF-8), so that a
  // caller can tell why a tool failed.
  static int RunRedir(const std::string& ACmd, const std::string& AParams,
                      const std::string& AOutputFileName, const std::string& ACurrentDir = "",
                      std::string* AErrorOutput = nullptr);
  // With AOptions (ErrorWithOutput does not apply). A file that would pass cMaxKeptBytes is not
  // written (-1); AErrorOutput then says so, as it gives the reason of an abnormal end.
  static int RunRedir(const std::string& ACmd, const std::string& AParams,
                      const std::string& AOutputFileName, const TRunOptions& AOptions,
                      std::string* AErrorOutput);
  // Starts the child and returns at once, for programs that live on by themselves (a file
  // manager, a terminal window): it reads /dev/null, writes where this process writes, leads a
  // session of its own and may outlive this program. It is reaped when it ends while this program
  // runs, so that it leaves no zombie, and TerminateAll does not stop it. AOptions.ErrorWithOutput
  // does not apply. False when it could not be launched.
  static bool StartDetached(const std::string& ACmd, const std::string& AParams,
                            const TRunOptions& AOptions = {});
};

// Every child that the runners start and every thread that serves one, so that the program can
// end in order: its children stopped, its runner threads joined, and nothing started afterwards.
class TProcessRegistry {
public:
  // Refuses every later run (it answers as a child that could not be launched), asks each running
  // child's process group to stop (SIGTERM), waits up to AGrace for them to end, kills the ones
  // left (SIGKILL) and then joins the runner threads. A thread still busy a few seconds later (an
  // event handler that waits for the caller's thread) is left running rather than waited for
  // without end; the calling thread is never joined. Children of StartDetached are not stopped.
  // True when every child ended within AGrace and every runner thread was joined.
  static bool TerminateAll(std::chrono::milliseconds AGrace);
  // Kills the process group of every running child at once (SIGKILL), without waiting and
  // without a lock: safe in a signal handler, for a program that must end now (a second Ctrl-C).
  static void KillAllNow();
  // Lets runs start again after TerminateAll (tests).
  static void AllowRuns();
  // Children started by the runners that have not been reaped yet (detached ones not counted).
  static size_t ChildCount();
  // Runner threads not joined yet; those that have finished are joined first.
  static size_t ThreadCount();
  // Called before each runner thread is started; a test makes it throw std::system_error to
  // stand for a start the system refuses (a process limit). Empty: nothing is called.
  static void SetBeforeThreadStart(std::function<void()> AHook);
};

} // namespace OV
