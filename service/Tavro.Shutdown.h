#pragma once

#include <chrono>
#include <functional>

namespace Tavro {

// The end of the program, in a fixed order and within a bound, for the headless service and the
// tray application alike: stop accepting requests, end the child processes that jobs started
// (so that their threads come back), release the services (the listener lets the requests in
// progress finish), stop the device and address monitors, and join every worker. Should any step
// hang, the process ends when the bound has passed.
class TShutdown {
public:
  static constexpr std::chrono::seconds cBound{10};
  // How long children may take to end after SIGTERM before they are killed.
  static constexpr std::chrono::seconds cChildGrace{3};

  // AStopAccepting closes the listener; AReleaseServices destroys the windows and the core.
  // AExitCode is what the process ends with should the bound pass.
  static void Run(const std::function<void()>& AStopAccepting,
                  const std::function<void()>& AReleaseServices, int AExitCode);
  // What ends the process when the bound has passed (tests replace it).
  static void SetOnOverrun(std::function<void(int AExitCode)> AProc);
};

} // namespace Tavro
