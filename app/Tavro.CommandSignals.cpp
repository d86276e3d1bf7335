#include "Tavro.CommandSignals.h"

#include "OV.RunProcess.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace Tavro {

namespace {

constexpr int cStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How long a command whose tools were stopped may take to say so and clean up.
constexpr auto cCommandPatience = std::chrono::seconds(5);

sigset_t StopSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  for (const int Signal : cStopSignals)
    sigaddset(&Set, Signal);
  return Set;
}

} // namespace

TCommandSignals::TCommandSignals() {
  const sigset_t Set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  FThread = std::thread([this] { Wait(); });
}

TCommandSignals::~TCommandSignals() {
  {
    std::lock_guard Guard(FLock);
    FEnding = true;
  }
  FEnded.notify_all();
  // Wakes the thread should it still wait for a signal; it takes that as the end of its watch.
  pthread_kill(FThread.native_handle(), SIGHUP);
  FThread.join();
  const sigset_t Set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
}

int TCommandSignals::ExitCode(int AResult) const {
  const int Signal = FSignal;
  return Signal == 0 ? AResult : 128 + Signal;
}

void TCommandSignals::Wait() {
  const sigset_t Set = StopSignals();
  int Signal = 0;
  while (sigwait(&Set, &Signal) != 0) {
  }
  if (FEnding)
    return;
  FSignal = Signal;
  // No tool runs: nothing to stop, and the command may wait for something else (a prompt), so
  // the program ends now, as it would without this watch.
  if (OV::TProcessRegistry::ChildCount() == 0)
    _exit(128 + Signal);
  std::cerr << "tavro: stopping the tools of the command (signal " << Signal << ")\n";
  OV::TProcessRegistry::TerminateAll(OV::cStopGrace);
  std::unique_lock Guard(FLock);
  if (!FEnded.wait_for(Guard, cCommandPatience, [this] { return FEnding.load(); }))
    _exit(128 + Signal);
}

} // namespace Tavro
