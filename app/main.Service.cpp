// tavro-service: the headless service and the sub-commands, built without any GUI library, for
// a build host that has no desktop (or whose service manager starts the service).
#include "Tavro.Headless.h"
#include "Tavro.Program.h"

int main(int argc, char* argv[]) {
  return Tavro::TProgram::Main(
      argc, argv,
      {.Description = "tavro-service serves the remote IDE over HTTP without any window: the\n"
                      "headless Tavro service, for a build host without a desktop or under a\n"
                      "service manager. The desktop tools are in the tray application, tavro.\n",
       .HeadlessOption = "accepted for the tray application's sake: this program is always\n"
                         "               headless",
       .Run = [](bool, int argc, char* argv[]) { return Tavro::THeadless::Run(argc, argv); },
       .AlreadyRunningExitCode = Tavro::THeadless::cExitServedByAnotherCopy});
}
