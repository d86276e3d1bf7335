#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tavro {

class TCore;
class TMainView;

// The tray application: the main view with its menu on the desktop's status area. When the
// desktop shows no tray yet (at login the tray often comes up after the programs that use it),
// the service runs headless meanwhile, and the desktop is asked again every few seconds for a
// while; once a tray is there, the main view takes over the running service and shows the icon.
class TDesktop {
public:
  // Answers whether the desktop shows status icons now.
  using TTrayProbe = std::function<bool()>;
  // Tells the user one line on standard error.
  using TNotice = std::function<void(const std::string& AText)>;

  static constexpr std::chrono::milliseconds cTrayCheckInterval = std::chrono::seconds(3);
  static constexpr std::chrono::milliseconds cTrayWaitTime = std::chrono::minutes(2);

  static constexpr const char* cNoTrayNotice =
      "the desktop offers no system tray for the menu; serving headless and looking for one "
      "every few seconds for two minutes";
  static constexpr const char* cTrayAppearedNotice =
      "a system tray has appeared; the menu is in it now";
  static constexpr const char* cNoTrayInTimeNotice =
      "no system tray appeared within two minutes; serving headless";

  // The real desktop: the system's tray, notices on standard error after the program's name,
  // the usual check interval and waiting time. The application object must exist.
  TDesktop();
  // Checks AProbe every ACheckInterval until AWaitTime is used up (counted in checks).
  TDesktop(TTrayProbe AProbe, TNotice ANotice, std::chrono::milliseconds ACheckInterval,
           std::chrono::milliseconds AWaitTime);
  ~TDesktop();
  TDesktop(const TDesktop&) = delete;
  TDesktop& operator=(const TDesktop&) = delete;

  // True when a desktop session can be reached (an Aqua session on a Mac, $DISPLAY or
  // $WAYLAND_DISPLAY on Linux, or a Qt platform chosen through $QT_QPA_PLATFORM); without one, Qt
  // cannot even create its application.
  static bool HasGraphicalSession();
  // True when the running application's desktop shows status icons.
  static bool HasSystemTray();
  // Sets up the application object for a program that lives in the tray.
  static void PrepareApplication();

  // Starts the service: in the tray when there is one, headless (and watching for a tray)
  // otherwise. False when the service cannot start (logged).
  bool Start();
  // Start, then the event loop until Quit, SIGINT or SIGTERM; answers the exit code (1 when the
  // service cannot start, THeadless::cExitUnreadableSettings when a settings file cannot be
  // read: the program does not serve, and writes none of them).
  int Run();

  // The main view once the menu is in the tray; null while serving headless.
  TMainView* View() const { return FView.get(); }
  // The service, whether the main view or the headless run holds it.
  std::shared_ptr<TCore> Core() const;
  // True while the desktop is still asked for a tray.
  bool IsWatchingForTray() const { return FTrayTimer.isActive(); }

private:
  TTrayProbe FProbe;
  TNotice FNotice;
  int FChecksLeft = 0;
  QTimer FTrayTimer;
  std::shared_ptr<TCore> FHeadlessCore;
  std::unique_ptr<TMainView> FView;

  bool StartInTray(std::shared_ptr<TCore> ACore);
  // True (the reason logged and shown) when a settings file cannot be read.
  static bool StopsForUnreadableSettings();
  void CheckForTray();
  void Shutdown(int AExitCode);
  void ReleaseServices();
};

} // namespace Tavro
