#pragma once

#include <string>

namespace Tavro {

// The sub-commands of the program ("tavro doctor", "tavro profiles", …): the desktop jobs and a
// health check for hosts without anybody at the screen. They run beside a running service and
// never take its single-instance lock.
class TCommandLine {
public:
  // Exit codes beyond 0 (success) and 1 (the job or a check failed).
  static constexpr int cUsageError = 2;

  // Whether AArgument names a sub-command (or "help"), so that the command line is handled here.
  static bool IsCommand(const std::string& AArgument);
  // Runs the sub-command argv[1]; the exit code.
  static int Run(int argc, char* argv[]);
  // The overview of the sub-commands for the program's own help.
  static std::string Overview();
};

} // namespace Tavro
