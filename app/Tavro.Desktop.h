#pragma once

class QApplication;

namespace Tavro {

// The tray application: the main view with its menu on the desktop's status area.
class TDesktop {
public:
  // True when a desktop session can be reached ($DISPLAY, $WAYLAND_DISPLAY, or a Qt platform
  // chosen through $QT_QPA_PLATFORM); without one, Qt cannot even create its application.
  static bool HasGraphicalSession();
  // True when the desktop of the running AApp shows status icons.
  static bool HasSystemTray(const QApplication& AApp);
  // Runs the main view on AApp until Quit; answers the exit code (1 when the service cannot
  // start).
  static int Run(QApplication& AApp);
};

} // namespace Tavro
