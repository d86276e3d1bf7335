#pragma once

#include <functional>

namespace Tavro {

// What sets the two programs of the tree apart: the tray application (tavro) and the headless
// service (tavro-service, which links no GUI library) share their command line, their start-up
// and their sub-commands, and differ in how they describe themselves and in how they run.
struct TProgramKind {
  // The paragraph of --help that says what the program does.
  const char* Description = "";
  // The --help line of --headless, after the option's name.
  const char* HeadlessOption = "";
  // Runs the program once it is started as a service (not for a sub-command, --version or
  // --help); AHeadlessAsked when --headless was given. Answers the exit code.
  std::function<int(bool AHeadlessAsked, int argc, char* argv[])> Run;
  // The exit code when another copy holds the single-instance lock.
  int AlreadyRunningExitCode = 1;
};

class TProgram {
public:
  // The whole program: sub-commands, --version, --help, then the single-instance lock, the log
  // mirror and the router, and AKind.Run. Answers the process exit code.
  static int Main(int argc, char* argv[], const TProgramKind& AKind);
};

} // namespace Tavro
