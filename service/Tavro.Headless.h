#pragma once

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace Tavro {

// While it lives, SIGINT, SIGTERM and SIGHUP end the running event loop (after logging "Shutting
// down"): the handler only writes a byte, and the loop reads it and quits, so that shutdown runs on
// the UI thread like any other work. The headless service and the tray application both use it.
class TShutdownSignals {
public:
  TShutdownSignals();
  ~TShutdownSignals();
  TShutdownSignals(const TShutdownSignals&) = delete;
  TShutdownSignals& operator=(const TShutdownSignals&) = delete;

private:
  std::unique_ptr<QSocketNotifier> FNotifier;
};

class TCore;

// The service without any window: the core service on Qt's event loop until SIGINT, SIGTERM or
// SIGHUP.
class THeadless {
public:
  // Another copy serves already: starting this one again would not help.
  static constexpr int cExitAlreadyRunning = 1;
  // The service cannot start (its port is taken, its address or port unusable, its start
  // failed): a service manager starts it again later (sysexits' "temporary failure").
  static constexpr int cExitCannotStart = 75;

  // Answers the process exit code: 0 after a clean shutdown, cExitCannotStart when the service
  // cannot start or cannot listen.
  static int Run(int argc, char* argv[]);
  // Creates and starts the core service on the running application; null when it cannot start
  // (logged, with the network monitor released again).
  static std::shared_ptr<TCore> StartService();

private:
  // Logs that the service stops, as an error, and answers cExitCannotStart.
  static int CannotStart();
};

} // namespace Tavro
