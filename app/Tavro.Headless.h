#pragma once

namespace Tavro {

// The service without any window: the core service on Qt's event loop until SIGINT or SIGTERM.
class THeadless {
public:
  // Answers the process exit code: 0 after a clean shutdown, 1 when the service cannot start.
  static int Run(int argc, char* argv[]);
};

} // namespace Tavro
