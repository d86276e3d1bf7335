/*
 * Holds one process-wide shutdown flag; a mutex guards it, and a condition variable wakes sleeping
 * workers when it is set.
 */
#include "OV.Shutdown.h"

#include <condition_variable>
#include <mutex>

namespace OV {

namespace {

std::mutex Lock;
std::condition_variable Changed;
bool Requested = false;

} // namespace

void TShutdownState::Begin() {
  std::lock_guard Guard(Lock);
  Requested = true;
  Changed.notify_all();
}

bool TShutdownState::IsRequested() {
  std::lock_guard Guard(Lock);
  return Requested;
}

bool TShutdownState::SleepFor(std::chrono::milliseconds ADuration) {
  std::unique_lock Guard(Lock);
  // The flag is tested before waiting, so a sleep started after Begin returns false at once.
  return !Changed.wait_for(Guard, ADuration, [] { return Requested; });
}

void TShutdownState::Reset() {
  std::lock_guard Guard(Lock);
  Requested = false;
}

} // namespace OV
