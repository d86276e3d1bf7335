#pragma once

#include <chrono>

namespace OV {

// Whether the program is on its way out: long waits of workers end early then, so that every
// thread can be joined within the shutdown's bound.
class TShutdownState {
public:
  static void Begin();
  static bool IsRequested();
  // Sleeps ADuration, or less when the shutdown begins meanwhile; false then.
  static bool SleepFor(std::chrono::milliseconds ADuration);
  // Back to running (tests).
  static void Reset();
};

} // namespace OV
