// tavro: the tray application, which serves headless as well.
#include "OV.DesktopSession.h"
#include "Tavro.Desktop.h"
#include "Tavro.Headless.h"
#include "Tavro.Program.h"

#include <QApplication>
#include <iostream>

namespace {

// The one place that picks the desktop or the headless program: the tray application unless
// --headless is asked for or there is no graphical session, in which case the service runs
// headless all the same. A desktop without a tray is the tray application's own affair: it
// serves headless until a tray appears.
int RunProgram(bool AHeadlessAsked, int argc, char* argv[]) {
  if (AHeadlessAsked)
    return Tavro::THeadless::Run(argc, argv);
  if (!Tavro::TDesktop::HasGraphicalSession()) {
    std::cerr << argv[0] << ": no graphical session (" << OV::TDesktopSession::MissingReason()
              << "); serving headless\n";
    return Tavro::THeadless::Run(argc, argv);
  }
  QApplication App(argc, argv);
  Tavro::TDesktop Desktop;
  return Desktop.Run();
}

} // namespace

int main(int argc, char* argv[]) {
  return Tavro::TProgram::Main(
      argc, argv,
      {.Description =
           "Tavro serves the remote IDE over HTTP and offers the build host's desktop tools.\n"
           "It runs as a tray application when the desktop shows a system tray, and as\n"
           "the headless service otherwise; a tray that appears within two minutes of the\n"
           "start still gets the menu. tavro-service is the same service without the\n"
           "desktop tools and without any GUI library.\n",
       .HeadlessOption = "run the service without any window",
       .Run = RunProgram});
}
