#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tavro {

// While a command runs (tavro ipa, say), SIGINT, SIGTERM and SIGHUP stop the tools it started
// (SIGTERM to each tool's process group, SIGKILL after a grace), which then end the command with
// their reason; the command gets a few seconds to say so and clean up, and the program then ends
// with 128 + the signal. Without this, a signal would end the program and leave its tools running
// in their own groups. A signal while no tool runs ends the program at once, as before.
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
  std::mutex FLock;
  std::condition_variable FEnded;
  std::thread FThread;
};

} // namespace Tavro
