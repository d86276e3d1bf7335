#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace NB {

// Runs tasks on up to a given number of threads, started only when a task finds every running
// thread busy: an idle service keeps no threads it has never needed, and a burst of blocking
// tasks still gets a thread each, up to the limit. Threads once started stay until Join.
class TWorkerPool {
public:
  explicit TWorkerPool(size_t AMaxThreads);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  void Post(std::function<void()> ATask);
  // Runs what is queued, then ends every thread and waits for them. Later posts run nothing.
  void Join();
  size_t ThreadCount();

private:
  const size_t FMaxThreads;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  std::vector<std::thread> FThreads;
  size_t FIdle = 0;
  bool FJoining = false;

  void Work();
};

} // namespace NB
