#include "Tavro.CommandSignals.h"

#include "OV.RunProcess.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace Tavro {

namespace {

constexpr int cStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
  FEnding = true;
  // Wakes the waiting thread with a signal it takes as the end of its watch.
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
  for (;;) {
    int Signal = 0;
    if (sigwait(&Set, &Signal) != 0)
      continue;
    if (FEnding)
      return;
    // A second signal while the tools are being stopped: the user insists.
    if (FSignal.exchange(Signal) != 0) {
      OV::TProcessRegistry::KillAllNow();
      _exit(128 + Signal);
    }
    std::cerr << "tavro: stopping the tools of the command (signal " << Signal << ")\n";
    OV::TProcessRegistry::TerminateAll(OV::cStopGrace);
  }
}

} // namespace Tavro
