#include "Tavro.Desktop.h"

#include "OV.Connectivity.IPMonitor.h"
#include "OV.DesktopSession.h"
#include "OV.SysUtils.h"
#include "Tavro.Core.h"
#include "Tavro.Headless.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.Shutdown.h"
#include "Tavro.View.Main.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace Tavro {

namespace {

void NoticeOnStandardError(const std::string& AText) {
  const QStringList Arguments = QCoreApplication::arguments();
  const std::string Program = Arguments.isEmpty() ? "tavro" : Arguments.first().toStdString();
  std::cerr << Program << ": " << AText << std::endl;
}

} // namespace

TDesktop::TDesktop()
    : TDesktop(&TDesktop::HasSystemTray, NoticeOnStandardError, cTrayCheckInterval, cTrayWaitTime) {
}

TDesktop::TDesktop(TTrayProbe AProbe, TNotice ANotice, std::chrono::milliseconds ACheckInterval,
                   std::chrono::milliseconds AWaitTime)
    : FProbe(std::move(AProbe)), FNotice(std::move(ANotice)),
      FChecksLeft(
          static_cast<int>(AWaitTime / std::max(ACheckInterval, std::chrono::milliseconds(1)))) {
  FTrayTimer.setInterval(ACheckInterval);
  QObject::connect(&FTrayTimer, &QTimer::timeout, [this] { CheckForTray(); });
}

TDesktop::~TDesktop() {
  // Run shuts down in order; a desktop that never ran (tests) only lets go of what it holds.
  FTrayTimer.stop();
  ReleaseServices();
  OV::ReleaseIPMonitor();
}

void TDesktop::ReleaseServices() {
  // The main view takes the core (and with it the listener) along.
  FView.reset();
  FHeadlessCore.reset();
}

bool TDesktop::HasGraphicalSession() {
  return OV::TDesktopSession::IsGraphical();
}

bool TDesktop::HasSystemTray() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TDesktop::PrepareApplication() {
  // The program lives in the tray: closing its last window does not end it, Quit does.
  QApplication::setQuitOnLastWindowClosed(false);
  // Message boxes and the window list show the product, not the executable file. It is the
  // application's name and not a display name set apart: X11 and Wayland append a display name
  // to every window title that does not end with it ("Tavro Options — Tavro").
  QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tavro"));
}

std::shared_ptr<TCore> TDesktop::Core() const {
  return FView ? FView->SharedCore() : FHeadlessCore;
}

bool TDesktop::Start() {
  PrepareApplication();
  if (FProbe())
    return StartInTray(nullptr);
  FNotice(cNoTrayNotice);
  FHeadlessCore = THeadless::StartService();
  if (!FHeadlessCore)
    return false;
  if (FChecksLeft > 0)
    FTrayTimer.start();
  return true;
}

bool TDesktop::StartInTray(std::shared_ptr<TCore> ACore) {
  try {
    FView = ACore ? std::make_unique<TMainView>(std::move(ACore)) : std::make_unique<TMainView>();
  } catch (const std::exception& E) {
    TLogger::Log("The service cannot start: " + OV::ExceptionClassName(E) + ": " + E.what(),
                 TLogLevel::Error);
    FView.reset();
    return false;
  }
  return true;
}

void TDesktop::CheckForTray() {
  --FChecksLeft;
  if (FProbe()) {
    FTrayTimer.stop();
    FNotice(cTrayAppearedNotice);
    // The main view takes over the service as it runs: the listener is not restarted.
    if (StartInTray(FHeadlessCore))
      FHeadlessCore.reset();
    else
      FHeadlessCore->OnActiveChanged = nullptr;
    return;
  }
  if (FChecksLeft <= 0) {
    FTrayTimer.stop();
    FNotice(cNoTrayInTimeNotice);
  }
}

bool TDesktop::StopsForUnreadableSettings() {
  std::vector<std::string> AlsoUnreadable;
  if (const std::string Failure = TPAServersConfig::GetCurrent()->LoadFailure; !Failure.empty())
    AlsoUnreadable.push_back(Failure);
  const std::vector<std::string> Unreadable = THeadless::UnreadableSettings(AlsoUnreadable);
  if (Unreadable.empty())
    return false;
  // Started from the desktop's menu, the program has no terminal to say it on.
  TMainView::ShowSettingsUnreadable(Unreadable);
  return true;
}

int TDesktop::Run() {
  // A peer that goes away while its answer is written must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  TShutdownSignals Signals;
  if (StopsForUnreadableSettings())
    return THeadless::cExitUnreadableSettings;
  THeadless::NarrowDocumentsFolder();
  if (!Start()) {
    Shutdown(1);
    return 1;
  }
  const int ExitCode = QCoreApplication::exec();
  Shutdown(ExitCode);
  return ExitCode;
}

void TDesktop::Shutdown(int AExitCode) {
  FTrayTimer.stop();
  TShutdown::Run(
      [this] {
        if (FView)
          FView->Core().SetIsActive(false);
        if (FHeadlessCore)
          FHeadlessCore->SetIsActive(false);
      },
      [this] { ReleaseServices(); }, AExitCode);
}

} // namespace Tavro
