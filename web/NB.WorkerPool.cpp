#include "NB.WorkerPool.h"

namespace NB {

TWorkerPool::TWorkerPool(size_t AMaxThreads) : FMaxThreads(AMaxThreads == 0 ? 1 : AMaxThreads) {}

TWorkerPool::~TWorkerPool() {
  Join();
}

void TWorkerPool::Post(std::function<void()> ATask) {
  std::lock_guard Guard(FLock);
  if (FJoining)
    return;
  FTasks.push_back(std::move(ATask));
  if (FIdle < FTasks.size() && FThreads.size() < FMaxThreads)
    FThreads.emplace_back([this] { Work(); });
  else
    FWake.notify_one();
}

void TWorkerPool::Join() {
  std::vector<std::thread> Threads;
  {
    std::lock_guard Guard(FLock);
    FJoining = true;
    Threads.swap(FThreads);
  }
  FWake.notify_all();
  for (auto& Thread : Threads)
    Thread.join();
}

size_t TWorkerPool::ThreadCount() {
  std::lock_guard Guard(FLock);
  return FThreads.size();
}

void TWorkerPool::Work() {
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
    Task();
    Guard.lock();
  }
}

} // namespace NB
