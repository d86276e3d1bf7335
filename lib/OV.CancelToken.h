#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace OV {

// Says that the work of a job is no longer wanted (its HTTP client went away, the user pressed
// Cancel), so that the tools it runs are stopped instead of running on for nobody, and none is
// started after them. Shared by whoever cancels and the runs that look at it; cancelling twice
// keeps the first reason.
class TCancelToken {
public:
  // AReason finishes "… was stopped: " ("the client went away").
  void Cancel(const std::string& AReason);
  bool IsCancelled() const;
  // Empty until cancelled.
  std::string Reason() const;
  // Waits until cancelled or until ATimeout has passed; true when cancelled. Lets a job's own
  // waits (between queries to a server) end at once.
  bool WaitFor(std::chrono::milliseconds ATimeout) const;

  // The token of the job that the calling thread works for (set by TCancelScope); empty when
  // the thread works for nobody in particular.
  static std::shared_ptr<const TCancelToken> Current();

private:
  mutable std::mutex FLock;
  mutable std::condition_variable FCancelledSignal;
  bool FCancelled = false;
  std::string FReason;
};

// Makes AToken the calling thread's current token for the scope's lifetime; the earlier one comes
// back at its end. A thread of a pool runs one job after another, each under its own scope.
class TCancelScope {
public:
  explicit TCancelScope(std::shared_ptr<const TCancelToken> AToken);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

private:
  std::shared_ptr<const TCancelToken> FPrevious;
};

} // namespace OV
