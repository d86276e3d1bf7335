#include "Tavro.Desktop.h"

#include "OV.Connectivity.IPMonitor.h"
#include "OV.SysUtils.h"
#include "Tavro.Headless.h"
#include "Tavro.Logger.h"
#include "Tavro.View.Main.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace Tavro {

namespace {

bool IsSet(const char* AName) {
  const char* Value = std::getenv(AName);
  return Value && *Value;
}

} // namespace

bool TDesktop::HasGraphicalSession() {
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

bool TDesktop::HasSystemTray(const QApplication&) {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

int TDesktop::Run(QApplication& AApp) {
  // A peer that goes away while its answer is written must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  // The program lives in the tray: closing its last window does not end it, Quit does.
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setApplicationDisplayName("Tavro");
  TShutdownSignals Signals;
  std::unique_ptr<TMainView> View;
  try {
    View = std::make_unique<TMainView>();
  } catch (const std::exception& E) {
    TLogger::Log("The service cannot start: " + OV::ExceptionClassName(E) + ": " + E.what(),
                 TLogLevel::Error);
    View.reset();
    OV::ReleaseIPMonitor();
    return 1;
  }
  const int ExitCode = AApp.exec();
  // The main view takes the core (and with it the listener) along; the monitor's thread last.
  View.reset();
  OV::ReleaseIPMonitor();
  return ExitCode;
}

} // namespace Tavro
