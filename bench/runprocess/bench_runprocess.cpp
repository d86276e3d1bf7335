// Cost of TRunProcessSync::Run over the bare minimum of starting and reaping a child.
//
//   build/bench/runprocess/bench_runprocess [runs] [block]
//
// Runs /bin/true `runs` times (1000) each way, alternating blocks of `block` runs (50) so that
// both see the same load on a shared machine, and prints the time per run of each and the ratio.
#include "OV.RunProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* cProgram = "/bin/true";

void BareSpawn() {
  char* Argv[] = {const_cast<char*>(cProgram), nullptr};
  pid_t Pid = -1;
  if (posix_spawn(&Pid, cProgram, nullptr, nullptr, Argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
}

void RunnerSpawn() {
  std::string Output;
  if (OV::TRunProcessSync::Run(cProgram, "", Output) != 0) {
    std::fprintf(stderr, "TRunProcessSync::Run failed\n");
    std::exit(1);
  }
}

template <class TRun> TClock::duration TimeBlock(TRun ARun, int ACount) {
  const auto Start = TClock::now();
  for (int I = 0; I < ACount; ++I)
    ARun();
  return TClock::now() - Start;
}

double Microseconds(TClock::duration ADuration, int ARuns) {
  return std::chrono::duration<double, std::micro>(ADuration).count() / ARuns;
}

} // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int Block = argc > 2 ? std::atoi(argv[2]) : 50;
  if (Runs <= 0 || Block <= 0) {
    std::fprintf(stderr, "usage: %s [runs] [block]\n", argv[0]);
    return 2;
  }
  // Warm-up: page cache, dynamic loader, first thread and pipe allocations.
  TimeBlock(BareSpawn, 20);
  TimeBlock(RunnerSpawn, 20);

  TClock::duration Bare{}, Runner{};
  for (int Done = 0, Round = 0; Done < Runs; Done += Block, ++Round) {
    const int Count = std::min(Block, Runs - Done);
    // Alternate which side goes first, so neither always follows the other.
    if (Round % 2 == 0) {
      Bare += TimeBlock(BareSpawn, Count);
      Runner += TimeBlock(RunnerSpawn, Count);
    } else {
      Runner += TimeBlock(RunnerSpawn, Count);
      Bare += TimeBlock(BareSpawn, Count);
    }
  }
  const double BareUs = Microseconds(Bare, Runs);
  const double RunnerUs = Microseconds(Runner, Runs);
  std::printf("runs per side:             %d (blocks of %d)\n", Runs, Block);
  std::printf("posix_spawn + waitpid:     %8.1f us per run\n", BareUs);
  std::printf("TRunProcessSync::Run:      %8.1f us per run\n", RunnerUs);
  std::printf("ratio (runner / bare):     %8.3f\n", RunnerUs / BareUs);
  return 0;
}
