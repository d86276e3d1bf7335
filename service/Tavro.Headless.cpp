#include "Tavro.Headless.h"

#include "OV.Connectivity.IPMonitor.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Logger.h"
#include "Tavro.Shutdown.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Tavro {

namespace {

int SignalSockets[2] = {-1, -1};

constexpr int cShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> SignalsReceived{0};

void WriteSignalByte(int ASignal) {
  // A second signal while the first one's shutdown runs: the user insists, so it ends at once.
  // Its tools go with it, so that none runs on for nobody; then the signal ends the program as
  // it does one that handles none, once this handler returns.
  if (SignalsReceived.fetch_add(1) > 0) {
    OV::TProcessRegistry::KillAllNow();
    std::signal(ASignal, SIG_DFL);
    raise(ASignal);
    return;
  }
  const char Byte = static_cast<char>(ASignal);
  // Nothing useful can be done in a signal handler when the write fails.
  [[maybe_unused]] const ssize_t Written = write(SignalSockets[1], &Byte, 1);
}

} // namespace

TShutdownSignals::TShutdownSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, SignalSockets) != 0)
    return;
  for (const int Socket : SignalSockets)
    OV::TDescriptorHelper::SetCloseOnExec(Socket);
  FNotifier = std::make_unique<QSocketNotifier>(SignalSockets[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [] {
    char Byte = 0;
    [[maybe_unused]] const ssize_t Read = read(SignalSockets[0], &Byte, 1);
    TLogger::Log("Shutting down");
    QCoreApplication::quit();
  });
  struct sigaction Action = {};
  Action.sa_handler = WriteSignalByte;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) ends the program as Ctrl-C and a service manager do: in order, its
  // tools stopped first.
  for (const int Signal : cShutdownSignals)
    sigaction(Signal, &Action, nullptr);
}

TShutdownSignals::~TShutdownSignals() {
  for (const int Signal : cShutdownSignals)
    std::signal(Signal, SIG_DFL);
  FNotifier.reset();
  for (int& Socket : SignalSockets) {
    if (Socket >= 0)
      close(Socket);
    Socket = -1;
  }
}

int THeadless::CannotStart() {
  TLogger::Log("Tavro cannot serve and stops (exit status " + std::to_string(cExitCannotStart) +
                   ")",
               TLogLevel::Error);
  return cExitCannotStart;
}

std::vector<std::string>
THeadless::UnreadableSettings(const std::vector<std::string>& AAlsoUnreadable) {
  std::vector<std::string> Unreadable = TConfigFile::UnreadableAtStart();
  Unreadable.insert(Unreadable.end(), AAlsoUnreadable.begin(), AAlsoUnreadable.end());
  if (!Unreadable.empty())
    TLogger::Log("Tavro does not serve with settings it cannot read and stops (exit status " +
                     std::to_string(cExitUnreadableSettings) + ")",
                 TLogLevel::Error);
  return Unreadable;
}

// The documents folder lies in ~/Public, which the Mac's File Sharing offers to everyone: one
// made by an earlier version (0755), or widened by hand, is made owner-only again.
void THeadless::NarrowDocumentsFolder() {
  std::string Error;
  const size_t Narrowed = OV::TPathHelper::NarrowAppDocuments(Error);
  const std::string Folder = OV::TPathHelper::GetAppDocumentsPath();
  if (!Error.empty())
    TLogger::Log("The documents folder " + Folder +
                     " can be read by other users and could not all be made owner-only: " + Error,
                 TLogLevel::Error);
  else if (Narrowed > 0)
    TLogger::Log("The documents folder " + Folder +
                 " could be read by other users; it and everything in it are now owner-only");
}

std::shared_ptr<TCore> THeadless::StartService() {
  std::shared_ptr<TCore> Core;
  try {
    Core = TCore::Create();
    Core->Start();
  } catch (const std::exception& E) {
    TLogger::Log("The service cannot start: " + OV::ExceptionClassName(E) + ": " + E.what(),
                 TLogLevel::Error);
    Core.reset();
    OV::ReleaseIPMonitor();
  }
  return Core;
}

int THeadless::Run(int argc, char* argv[]) {
  // A peer that goes away while its answer is written must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication App(argc, argv);
  TShutdownSignals Signals;
  if (!UnreadableSettings().empty())
    return cExitUnreadableSettings;
  NarrowDocumentsFolder();
  std::shared_ptr<TCore> Core = StartService();
  if (!Core)
    return CannotStart();
  // Serving nothing while looking alive would hide the fault from the service manager.
  Core->OnReady = [](TCore&, bool AStartFailed) {
    if (AStartFailed)
      QCoreApplication::exit(CannotStart());
  };
  const int ExitCode = QCoreApplication::exec();
  TShutdown::Run([&Core] { Core->SetIsActive(false); }, [&Core] { Core.reset(); }, ExitCode);
  return ExitCode;
}

} // namespace Tavro
