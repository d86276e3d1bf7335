#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
  // What the headless program answers then: the service it is there for runs (the tray
  // application serves it), so it ends successfully, and a service manager that restarts a
  // failed service (the Mac's LaunchAgent with KeepAlive SuccessfulExit false, the user unit's
  // Restart=on-failure) does not start it again every few seconds.
  static constexpr int cExitServedByAnotherCopy = 0;
  // The service cannot start (its port is taken, its address or port unusable, its start
  // failed): a service manager starts it again later (sysexits' "temporary failure").
  static constexpr int cExitCannotStart = 75;
  // A settings file is there but cannot be read (sysexits' EX_CONFIG): serving with defaults
  // could open what the file closes, and starting again changes nothing until it is mended.
  static constexpr int cExitUnreadableSettings = 78;

  // Answers the process exit code: 0 after a clean shutdown, cExitCannotStart when the service
  // cannot start or cannot listen, cExitUnreadableSettings when its settings cannot be read.
  static int Run(int argc, char* argv[]);
  // Reads the settings a start needs. When one of them, or one of AAlsoUnreadable (error lines
  // of files the caller read), cannot be read, logs that the program stops and answers the error
  // lines (each logged already); empty when the program may serve.
  static std::vector<std::string>
  UnreadableSettings(const std::vector<std::string>& AAlsoUnreadable = {});
  // Makes the documents folder owner-only again where it is not, with one line in the log. Done
  // once the settings are known to be readable: settings that cannot be read stop the program
  // before it changes anything there.
  static void NarrowDocumentsFolder();
  // Creates and starts the core service on the running application; null when it cannot start
  // (logged, with the network monitor released again).
  static std::shared_ptr<TCore> StartService();

private:
  // Logs that the service stops, as an error, and answers cExitCannotStart.
  static int CannotStart();
};

} // namespace Tavro
