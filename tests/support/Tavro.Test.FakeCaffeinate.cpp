#include "Tavro.Test.FakeCaffeinate.h"

#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {

std::vector<std::string> Lines(const std::string& AFileName) {
  std::vector<std::string> Result;
  std::ifstream File(AFileName);
  for (std::string Line; std::getline(File, Line);)
    Result.push_back(Line);
  return Result;
}

} // namespace

TFakeCaffeinate::TFakeCaffeinate(TFakeTools& ATools)
    : FState(ATools.Root() + "/.caffeinate"), FFile(ATools.Root() + "/usr/bin/caffeinate") {
  fs::create_directories(FState);
  fs::create_directories(fs::path(FFile).parent_path());
  // The loop polls, as the real tool's -w waits for the process; a SIGTERM ends it.
  WriteFile(FFile,
            "#!/bin/sh\n"
            "echo \"$*\" >> '" +
                FState +
                "/starts'\n"
                "pid=\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = -w ] && pid=$2; shift; done\n"
                "while [ -n \"$pid\" ] && kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done\n");
  fs::permissions(FFile, fs::perms::owner_all);
}

// A child is started (exec'd) when the runner's Run returns, so the process list shows it from
// then on, whether or not its script has written anything yet; one that ended and was reaped is
// gone from it.
// (The last letter in brackets: the pattern then never matches the command line of the shell
// that runs pgrep, which holds the pattern.)
std::string TFakeCaffeinate::Pattern() const {
  return FFile.substr(0, FFile.size() - 1) + "[" + FFile.back() + "]";
}

std::string TFakeCaffeinate::ProbeHook() const {
  return "if pgrep -f '" + Pattern() + "' >/dev/null; then echo awake; else echo asleep; fi >> '" +
         FState + "/probes'";
}

std::vector<std::string> TFakeCaffeinate::Probes() const {
  return Lines(FState + "/probes");
}

std::vector<std::vector<std::string>> TFakeCaffeinate::Starts() const {
  std::vector<std::vector<std::string>> Result;
  for (const std::string& Line : Lines(FState + "/starts")) {
    std::istringstream Words(Line);
    std::vector<std::string> Args;
    for (std::string Word; Words >> Word;)
      Args.push_back(Word);
    Result.push_back(Args);
  }
  return Result;
}

bool TFakeCaffeinate::AnyAlive() const {
  return std::system(("pgrep -f '" + Pattern() + "' >/dev/null").c_str()) == 0;
}

bool TFakeCaffeinate::WaitUntilNoneAlive() const {
  for (int Round = 0; Round < 200; ++Round) {
    if (!AnyAlive())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

bool TFakeCaffeinate::WaitForStarts(size_t ACount) const {
  for (int Round = 0; Round < 200; ++Round) {
    if (Lines(FState + "/starts").size() >= ACount)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

} // namespace Tavro::Test
