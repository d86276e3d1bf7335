#pragma once

#include <cstddef>
#include <string>

namespace OV {

// Keeps the Mac from idle sleep while a long job runs (a notarization polls for minutes, an
// upload or an archive takes as long as the network or the disk): a closed lid or an idle timer
// would stop the job half way. While at least one TKeepAwake lives, "/usr/bin/caffeinate -i -w
// <this process>" runs; when the last one goes, caffeinate is stopped and waited for, whether the
// job succeeded, failed or threw. "-w" ties it to this process too, so that it ends by itself if
// the program is killed before it can stop it. Where caffeinate is missing (Linux) nothing runs
// and the job goes on as before.
class TKeepAwake {
public:
  static constexpr const char* cCaffeinate = "/usr/bin/caffeinate";

  TKeepAwake();
  ~TKeepAwake();
  TKeepAwake(const TKeepAwake&) = delete;
  TKeepAwake& operator=(const TKeepAwake&) = delete;

  // caffeinate's parameters for the process AProcessID: no idle sleep until it ends.
  static std::string Params(long AProcessID);
  // Whether caffeinate runs now (tests).
  static bool IsHeld();
  // The jobs that hold it now.
  static size_t HolderCount();
};

} // namespace OV
