#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tavro::Test {

class TFakeTools;

// A caffeinate under the fake tool root that behaves as the Mac's does for "-i -w <pid>": it runs
// until SIGTERM or until that process is gone. It records the arguments of each start; whether one
// runs at a given moment is read from the process list: ProbeHook is a shell line for a fake
// tool's hook that notes "awake" or "asleep" each time the tool runs.
class TFakeCaffeinate {
public:
  explicit TFakeCaffeinate(TFakeTools& ATools);

  // Appends "awake" to the probe record while a started caffeinate is still alive, else "asleep".
  std::string ProbeHook() const;
  // What ProbeHook noted, in order.
  std::vector<std::string> Probes() const;
  // The arguments of every start, in order.
  std::vector<std::vector<std::string>> Starts() const;
  // Whether any caffeinate that was started is still alive.
  bool AnyAlive() const;
  // Waits (bounded) until no started caffeinate is alive; false when one still is.
  bool WaitUntilNoneAlive() const;
  // Waits (bounded) until ACount starts have recorded their arguments.
  bool WaitForStarts(size_t ACount) const;

private:
  std::string Pattern() const;
  std::string FState;
  std::string FFile;
};

} // namespace Tavro::Test
