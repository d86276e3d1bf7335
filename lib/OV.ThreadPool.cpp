#include "OV.ThreadPool.h"

#include "OV.Exceptions.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace OV {

namespace {

std::atomic<bool> ThreadStartFails{false};

// Many request workers may each wait for a tool for minutes; the limit guards against a flood.
constexpr size_t cBlockingThreads = 64;

size_t CoreCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

TThreadPool::TThreadPool(size_t AMaxThreads) : FMaxThreads(AMaxThreads == 0 ? 1 : AMaxThreads) {}

TThreadPool::~TThreadPool() {
  Join();
}

bool TThreadPool::StartThreadLocked() {
  try {
    if (ThreadStartFails)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "Resource temporarily unavailable");
    FThreads.emplace_back([this] { Work(); });
    FThreadIds.push_back(FThreads.back().get_id());
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool TThreadPool::Post(std::function<void()> ATask) {
  std::lock_guard Guard(FLock);
  if (FJoining)
    return false;
  const bool NeedsThread = FIdle <= FTasks.size() && FThreads.size() < FMaxThreads;
  // Without a thread of its own the task waits for a busy one, unless there is none at all.
  if (NeedsThread && !StartThreadLocked() && FThreads.empty())
    return false;
  FTasks.push_back(std::move(ATask));
  FWake.notify_one();
  return true;
}

void TThreadPool::Join() {
  std::vector<std::thread> Threads;
  {
    std::lock_guard Guard(FLock);
    FJoining = true;
    Threads.swap(FThreads);
  }
  FWake.notify_all();
  for (auto& Thread : Threads)
    if (Thread.get_id() != std::this_thread::get_id())
      Thread.join();
    else
      Thread.detach(); // a task that joins its own pool: the thread ends when the task returns
}

size_t TThreadPool::ThreadCount() {
  std::lock_guard Guard(FLock);
  return FThreads.size();
}

bool TThreadPool::IsWorkerThread() {
  std::lock_guard Guard(FLock);
  return std::find(FThreadIds.begin(), FThreadIds.end(), std::this_thread::get_id()) !=
         FThreadIds.end();
}

void TThreadPool::Work() {
  std::unique_lock Guard(FLock);
  for (;;) {
    ++FIdle;
    FWake.wait(Guard, [this] { return FJoining || !FTasks.empty(); });
    --FIdle;
    if (FTasks.empty())
      return;
    auto Task = std::move(FTasks.front());
    FTasks.pop_front();
    Guard.unlock();
    GuardedCall(Task);
    Task = nullptr; // what the task holds goes before the lock is taken again
    Guard.lock();
  }
}

TThreadPool& TThreadPool::Blocking() {
  static TThreadPool Pool(cBlockingThreads);
  return Pool;
}

TThreadPool& TThreadPool::Compute() {
  static TThreadPool Pool(CoreCount());
  return Pool;
}

void TThreadPool::JoinAll() {
  for (TThreadPool* Pool : {&Blocking(), &Compute()}) {
    Pool->Join();
    Pool->Reopen();
  }
}

void TThreadPool::Reopen() {
  std::lock_guard Guard(FLock);
  FJoining = false;
  FThreadIds.clear();
}

void TThreadPool::SimulateThreadStartFailure(bool AValue) {
  ThreadStartFails = AValue;
}

namespace {

// The jobs of one ParallelFor, shared with the helpers that the compute pool runs: a helper that
// starts after the caller has returned finds no job left and touches nothing but this.
struct TParallelJobs {
  TParallelJobs(size_t ACount, const std::function<void(size_t)>& AJob)
      : Count(ACount), Job(AJob) {}

  const size_t Count;
  const std::function<void(size_t)>& Job;
  std::atomic<size_t> Next{0};
  std::mutex Lock;
  std::condition_variable AllDone;
  size_t Done = 0;
  std::exception_ptr Failure;

  // Runs jobs until none is left to take.
  void Work() {
    for (size_t I; (I = Next++) < Count;) {
      std::exception_ptr Raised;
      try {
        Job(I);
      } catch (...) {
        Raised = std::current_exception();
      }
      std::lock_guard Guard(Lock);
      if (Raised && !Failure)
        Failure = Raised;
      if (++Done == Count)
        AllDone.notify_all();
    }
  }

  void Wait() {
    std::unique_lock Guard(Lock);
    AllDone.wait(Guard, [this] { return Done == Count; });
  }
};

} // namespace

void TThreadPool::ParallelFor(size_t ACount, const std::function<void(size_t)>& AJob) {
  TThreadPool& Pool = Compute();
  const size_t Helpers = std::min(ACount, Pool.MaxThreads()) - (ACount > 0 ? 1 : 0);
  if (Helpers == 0 || Pool.IsWorkerThread()) {
    for (size_t I = 0; I < ACount; ++I)
      AJob(I);
    return;
  }
  auto Jobs = std::make_shared<TParallelJobs>(ACount, AJob);
  // A helper that cannot be posted only makes the caller do more of the work itself.
  for (size_t I = 0; I < Helpers; ++I)
    if (!Pool.Post([Jobs] { Jobs->Work(); }))
      break;
  Jobs->Work();
  Jobs->Wait();
  if (Jobs->Failure)
    std::rethrow_exception(Jobs->Failure);
}

} // namespace OV
