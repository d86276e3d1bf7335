#include "NB.WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Tasks that hold their thread until released, so that the test decides how many run at once.
class TGate {
public:
  void WaitOpen() {
    std::unique_lock Guard(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(Guard, [this] { return FOpen; });
  }
  void WaitForWaiting(int ACount) {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [&] { return FWaiting >= ACount; });
  }
  void Open() {
    std::lock_guard Guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

TEST(TWorkerPoolTest, ThreadsStartOnlyWhenEveryRunningOneIsBusy) {
  NB::TWorkerPool Pool(3);
  EXPECT_EQ(Pool.ThreadCount(), 0u);
  TGate Gate;
  std::atomic<int> Done = 0;
  for (int I = 0; I < 5; ++I)
    Pool.Post([&] {
      Gate.WaitOpen();
      ++Done;
    });
  // Three run at once, the limit; the other two wait in the queue.
  Gate.WaitForWaiting(3);
  EXPECT_EQ(Pool.ThreadCount(), 3u);
  Gate.Open();
  Pool.Join();
  EXPECT_EQ(Done, 5);
}

TEST(TWorkerPoolTest, JoinRunsWhatIsQueuedAndThenRefusesMore) {
  NB::TWorkerPool Pool(1);
  TGate Gate;
  std::atomic<int> Done = 0;
  Pool.Post([&] { Gate.WaitOpen(); });
  for (int I = 0; I < 4; ++I)
    Pool.Post([&] { ++Done; });
  Gate.WaitForWaiting(1);
  Gate.Open();
  Pool.Join();
  EXPECT_EQ(Done, 4);
  Pool.Post([&] { ++Done; });
  EXPECT_EQ(Done, 4);
}

} // namespace
