#include "Tavro.PAServerRunner.h"

#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Logger.h"

#include <QFileInfo>
#include <sstream>
#include <thread>

namespace Tavro {

namespace {

std::mutex RunnerLock;
std::shared_ptr<IPAServerRunner> Runner;

} // namespace

OV::TFourCharCode StrToFourCharCode(const std::string& AText) {
  if (AText.size() != 4)
    return 0;
  OV::TFourCharCode Code = 0;
  for (const char C : AText)
    Code = (Code << 8) | static_cast<unsigned char>(C);
  return Code;
}

std::shared_ptr<TPAServerRunner> TPAServerRunner::Create() {
  return std::shared_ptr<TPAServerRunner>(new TPAServerRunner());
}

TPAServerRunner::TPAServerRunner() : FRunProcess(std::make_unique<OV::TRunProcess>()) {
  FRunProcess->SetCommandLine(cPSCommand);
  FRunProcess->SetParams(cPSParams);
  FRunProcess->SetOnProcessOutput([this](OV::TBaseRunProcess* ASender, const std::string& AOutput) {
    RunProcessProcessOutputHandler(ASender, AOutput);
  });
}

// The output handler reads FLock and FServerPath, which go before FRunProcess: it is waited for
// and let go of first.
TPAServerRunner::~TPAServerRunner() {
  FRunProcess->DetachEvents();
}

bool TPAServerRunner::CheckServer(const TPAServer& AServer) {
  // Stopped first: its remaining lines would be matched against the new path otherwise.
  if (FRunProcess->IsRunning())
    FRunProcess->Terminate();
  {
    std::lock_guard Guard(FLock);
    FServerPath = CommandPath(AServer.AppPath);
  }
  return FRunProcess->Run();
}

bool TPAServerRunner::IsChecking() {
  return FRunProcess->IsRunning();
}

void TPAServerRunner::RunProcessProcessOutputHandler(OV::TBaseRunProcess*,
                                                     const std::string& AOutput) {
  std::string ServerPath;
  {
    std::lock_guard Guard(FLock);
    ServerPath = FServerPath;
  }
  if (!IsCommandOf(AOutput, ServerPath))
    return;
  // Always queued: the output thread must not wait for the UI thread, which may be waiting for
  // this run to stop.
  OV::TUIThread::Queue([Self = weak_from_this(), ServerPath] {
    if (const auto Runner = Self.lock())
      Runner->ServerIsRunning(ServerPath);
  });
}

void TPAServerRunner::ServerIsRunning(const std::string& AServerPath) {
  if (OnServerIsRunning)
    OnServerIsRunning(AServerPath);
}

namespace {

bool IsExecutableFile(const std::string& APath) {
  const QFileInfo Info(QString::fromStdString(APath));
  return Info.isFile() && Info.isExecutable();
}

} // namespace

std::string TPAServerRunner::ServerExecutable(const std::string& AAppPath) {
  if (AAppPath.empty())
    return {};
  if (const std::string InBundle = AAppPath + cServerExecutable; IsExecutableFile(InBundle))
    return InBundle;
  return PlatformServerExecutable(AAppPath);
}

std::string TPAServerRunner::CommandPath(const std::string& AAppPath) {
  const std::string Executable = ServerExecutable(AAppPath);
  return Executable.empty() ? AAppPath + cServerExecutable : Executable;
}

bool TPAServerRunner::IsCommandOf(const std::string& ALine, const std::string& AServerPath) {
  return !AServerPath.empty() && OV::StartsText(AServerPath, ALine);
}

bool TPAServerRunner::IsServerRunning(const TPAServer& AServer) {
  const std::string ServerPath = CommandPath(AServer.AppPath);
  std::string Output;
  if (OV::TRunProcessSync::Run(
          cPSCommand, cPSParams, Output,
          OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)}) != 0)
    return false;
  std::istringstream Lines(Output);
  for (std::string Line; std::getline(Lines, Line);)
    if (IsCommandOf(Line, ServerPath))
      return true;
  return false;
}

std::vector<std::string> TPAServerRunner::ServerCommand(const std::string& AAppPath, int APort) {
  return {CommandPath(AAppPath), "-port=" + std::to_string(APort)};
}

OV::TAppleEvent TPAServerRunner::PermissionEvent() {
  return OV::TAppleEvent{cTerminalBundleIdentifier, StrToFourCharCode("aevt"),
                         StrToFourCharCode("odoc"), OV::cAutoGenerateReturnID,
                         OV::cAnyTransactionID};
}

namespace {

std::mutex SeamLock;
TPAServerRunner::TPermissionAsker PermissionAsker;
TPAServerRunner::TPermissionWait PermissionWait;

// The Mac guards Apple events to Terminal with the Automation permission, which the system asks
// the user for the first time; a system without the framework (Linux) guards nothing of the kind.
OV::TOSStatus AskSystem() {
  {
    std::lock_guard Guard(SeamLock);
    if (PermissionAsker)
      return PermissionAsker();
  }
  if (!OV::TCoreServices::Loaded())
    return OV::cNoErr;
  return OV::TCoreServices::DeterminePermissionToAutomate(TPAServerRunner::PermissionEvent(), true);
}

void WaitForTerminal() {
  {
    std::lock_guard Guard(SeamLock);
    if (PermissionWait) {
      PermissionWait();
      return;
    }
  }
  std::this_thread::sleep_for(TPAServerRunner::cTerminalStartWait);
}

} // namespace

void TPAServerRunner::SetPermissionSeams(TPermissionAsker AAsker, TPermissionWait AWait) {
  std::lock_guard Guard(SeamLock);
  PermissionAsker = std::move(AAsker);
  PermissionWait = std::move(AWait);
}

std::string TPAServerRunner::AutomationRefusedText() {
  return std::string("macOS does not let Tavro control Terminal (the Automation permission was "
                     "refused). Allow it in ") +
         cAutomationSettings + ": turn on Terminal under Tavro, then start the server again.";
}

TPAServerRunner::TPermissionAnswer TPAServerRunner::PermissionAnswer(OV::TOSStatus AStatus) {
  switch (AStatus) {
  case OV::cNoErr:
    return {true, {}};
  case OV::cErrAEEventNotPermitted:
  case OV::cErrAEEventWouldRequireUserConsent:
    return {false, AutomationRefusedText()};
  case OV::cProcNotFound:
    return {false, "Terminal did not start, so macOS could not ask whether Tavro may control it. "
                   "Start Terminal, then start the server again."};
  default:
    return {false, "macOS did not say whether Tavro may control Terminal (error " +
                       std::to_string(AStatus) + ")."};
  }
}

TPAServerRunner::TPermissionAnswer TPAServerRunner::AskPermission() {
  OV::TOSStatus Status = AskSystem();
  if (Status != OV::cProcNotFound)
    return PermissionAnswer(Status);
  TLogger::LogCmd(cOpen, cOpenTerminalParams);
  std::string Output;
  if (OV::TRunProcessSync::Run(cOpen, cOpenTerminalParams, Output) != 0) {
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
      Output.pop_back();
    return {false, "Terminal could not be started" + (Output.empty() ? "" : ": " + Output)};
  }
  for (int Poll = 0; Poll < cTerminalStartPolls && Status == OV::cProcNotFound; ++Poll) {
    WaitForTerminal();
    Status = AskSystem();
  }
  return PermissionAnswer(Status);
}

bool TPAServerRunner::RequestPermission() {
  const TPermissionAnswer Answer = AskPermission();
  if (!Answer.Granted)
    TLogger::Log(Answer.Reason, TLogLevel::Error);
  std::lock_guard Guard(FLock);
  FPermissionRefusal = Answer.Reason;
  return Answer.Granted;
}

std::string TPAServerRunner::PermissionRefusal() {
  std::lock_guard Guard(FLock);
  return FPermissionRefusal;
}

std::string TPAServerRunner::ShellQuote(const std::string& AText) {
  std::string Quoted = "'";
  for (const char C : AText) {
    if (C == '\'')
      Quoted += "'\\''";
    else
      Quoted += C;
  }
  return Quoted + "'";
}

std::string TPAServerRunner::TerminalScript(const std::string& AAppPath, int APort) {
  std::string Command;
  for (const std::string& Arg : ServerCommand(AAppPath, APort))
    Command += (Command.empty() ? "" : " ") + ShellQuote(Arg);
  // Inside the script's string literal a backslash and a double quote need a backslash.
  std::string Literal;
  for (const char C : Command) {
    if (C == '\\' || C == '"')
      Literal += '\\';
    Literal += C;
  }
  return "tell application \"Terminal\" to do script \"" + Literal + "\" activate";
}

std::shared_ptr<IPAServerRunner> PAServerRunner() {
  std::lock_guard Guard(RunnerLock);
  if (!Runner)
    Runner = TPAServerRunner::Create();
  return Runner;
}

void SetPAServerRunner(std::shared_ptr<IPAServerRunner> ARunner) {
  std::lock_guard Guard(RunnerLock);
  Runner = std::move(ARunner);
}

} // namespace Tavro
