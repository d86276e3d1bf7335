#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace OV {

// Told to the user when a job finds no thread to run on (the system's process limit).
inline constexpr const char* cNoThreadMessage =
    "No thread could be started for the job (the system's limit is reached); try again";

// Runs tasks on up to a given number of threads, started only when a task finds every running
// thread busy: an idle service keeps no threads it has never needed, and a burst of blocking
// tasks still gets a thread each, up to the limit. Threads once started stay until Join.
// What a task throws is reported to the exception manager and the thread goes on.
class TThreadPool {
public:
  explicit TThreadPool(size_t AMaxThreads);
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Queues ATask; false (and ATask dropped) when the pool is joining, or when the task would need
  // a new thread and the system cannot start one while none of the pool's threads exists.
  [[nodiscard]] bool Post(std::function<void()> ATask);
  // Runs what is queued, then ends every thread and waits for them. Later posts run nothing.
  void Join();
  // Takes tasks again after a Join.
  void Reopen();
  size_t ThreadCount();
  size_t MaxThreads() const { return FMaxThreads; }
  // Whether the calling thread is one of this pool's.
  bool IsWorkerThread();

  // Blocking work of the whole program (requests, desktop jobs, tool runs): many threads, most of
  // them waiting for a child process.
  static TThreadPool& Blocking();
  // Work that keeps a core busy (compression, decoding): one thread per core.
  static TThreadPool& Compute();
  // Runs what is queued on both process-wide pools and joins their threads; at exit, once nothing
  // posts any more. Work posted afterwards starts new threads (a test goes on after a shutdown).
  static void JoinAll();

  // Runs AJob(0) ... AJob(ACount - 1) on the compute pool and the calling thread, and returns when
  // all have run; the first exception a job raised is raised again here. Called from a compute
  // thread it runs every job on that thread, so that one caller never fans out twice.
  static void ParallelFor(size_t ACount, const std::function<void(size_t)>& AJob);

  // A seam for tests: while set, starting a thread fails as it does at the process limit.
  static void SimulateThreadStartFailure(bool AValue);

private:
  const size_t FMaxThreads;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  std::vector<std::thread> FThreads;
  std::vector<std::thread::id> FThreadIds;
  size_t FIdle = 0;
  bool FJoining = false;

  bool StartThreadLocked();
  void Work();
};

} // namespace OV
