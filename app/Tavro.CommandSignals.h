#pragma once

#include <atomic>
#include <thread>

namespace Tavro {

// While a command runs (tavro ipa, say), SIGINT, SIGTERM and SIGHUP stop the tools it started
// (SIGTERM to each tool's process group, SIGKILL after a grace), which then end the command with
// its reason; the command's end is not cut short, so that what it made is cleaned up. Without
// this, a signal would end the program and leave its tools running in their own groups.
// Make it before any other thread starts: the signals are blocked in the threads made after it
// and taken by a thread of its own.
class TCommandSignals {
public:
  TCommandSignals();
  ~TCommandSignals();
  TCommandSignals(const TCommandSignals&) = delete;
  TCommandSignals& operator=(const TCommandSignals&) = delete;

  // AResult, or 128 + the signal that stopped the command.
  int ExitCode(int AResult) const;

private:
  void Wait();

  std::atomic<int> FSignal{0};
  std::atomic<bool> FEnding{false};
  std::thread FThread;
};

} // namespace Tavro
