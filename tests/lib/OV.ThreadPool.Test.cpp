#include "OV.ThreadPool.h"

#include "OV.Exceptions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

TEST(TThreadPoolTest, ThreadsStartOnlyWhenEveryRunningOneIsBusy) {
  OV::TThreadPool Pool(3);
  EXPECT_EQ(Pool.ThreadCount(), 0u);
  TGate Gate;
  std::atomic<int> Done = 0;
  for (int I = 0; I < 5; ++I)
    ASSERT_TRUE(Pool.Post([&] {
      Gate.WaitOpen();
      ++Done;
    }));
  // Three run at once, the limit; the other two wait in the queue.
  Gate.WaitForWaiting(3);
  EXPECT_EQ(Pool.ThreadCount(), 3u);
  Gate.Open();
  Pool.Join();
  EXPECT_EQ(Done, 5);
}

TEST(TThreadPoolTest, JoinRunsWhatIsQueuedAndThenRefusesMore) {
  OV::TThreadPool Pool(1);
  TGate Gate;
  std::atomic<int> Done = 0;
  ASSERT_TRUE(Pool.Post([&] { Gate.WaitOpen(); }));
  for (int I = 0; I < 4; ++I)
    ASSERT_TRUE(Pool.Post([&] { ++Done; }));
  Gate.WaitForWaiting(1);
  Gate.Open();
  Pool.Join();
  EXPECT_EQ(Done, 4);
  EXPECT_FALSE(Pool.Post([&] { ++Done; }));
  EXPECT_EQ(Done, 4);
}

TEST(TThreadPoolTest, ATaskThatThrowsIsReportedAndItsThreadGoesOn) {
  OV::TThreadPool Pool(1);
  std::atomic<int> Done = 0;
  ASSERT_TRUE(Pool.Post([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(Pool.Post([] { throw 42; }));
  ASSERT_TRUE(Pool.Post([&] { ++Done; }));
  Pool.Join();
  EXPECT_EQ(Done, 1);
  EXPECT_EQ(Pool.ThreadCount(), 0u);
}

// At the process limit a task that needs a thread of its own waits for a running one; with no
// thread at all the caller is told, so that it can answer instead of waiting for ever.
TEST(TThreadPoolTest, AFailedThreadStartIsAnAnswerNotATermination) {
  OV::TThreadPool Pool(4);
  OV::TThreadPool::SimulateThreadStartFailure(true);
  std::atomic<int> Done = 0;
  EXPECT_FALSE(Pool.Post([&] { ++Done; }));
  OV::TThreadPool::SimulateThreadStartFailure(false);
  TGate Gate;
  ASSERT_TRUE(Pool.Post([&] { Gate.WaitOpen(); }));
  Gate.WaitForWaiting(1);
  OV::TThreadPool::SimulateThreadStartFailure(true);
  EXPECT_TRUE(Pool.Post([&] { ++Done; }));
  OV::TThreadPool::SimulateThreadStartFailure(false);
  EXPECT_EQ(Pool.ThreadCount(), 1u);
  Gate.Open();
  Pool.Join();
  EXPECT_EQ(Done, 1);
}

TEST(TThreadPoolTest, ParallelForRunsEveryJobOnceAndPassesFailuresOn) {
  std::vector<std::atomic<int>> Runs(100);
  OV::TThreadPool::ParallelFor(Runs.size(), [&](size_t I) { ++Runs[I]; });
  for (const auto& Count : Runs)
    EXPECT_EQ(Count, 1);
  EXPECT_THROW(OV::TThreadPool::ParallelFor(10,
                                            [](size_t I) {
                                              if (I == 7)
                                                throw std::runtime_error("job 7");
                                            }),
               std::runtime_error);
}

// A parallel loop inside a parallel loop (each file of an archive compressed in blocks) stays on
// the threads it has: the compute pool never grows past its size and inner loops run in place.
TEST(TThreadPoolTest, NestedParallelLoopsStayWithinTheComputePool) {
  std::atomic<int> Runs = 0;
  std::mutex Lock;
  std::vector<std::thread::id> Seen;
  OV::TThreadPool::ParallelFor(8, [&](size_t) {
    const auto Outer = std::this_thread::get_id();
    const bool OuterOnPool = OV::TThreadPool::Compute().IsWorkerThread();
    OV::TThreadPool::ParallelFor(8, [&](size_t) {
      ++Runs;
      if (OuterOnPool) {
        EXPECT_EQ(std::this_thread::get_id(), Outer);
      }
      std::lock_guard Guard(Lock);
      Seen.push_back(std::this_thread::get_id());
    });
  });
  EXPECT_EQ(Runs, 64);
  EXPECT_LE(OV::TThreadPool::Compute().ThreadCount(), OV::TThreadPool::Compute().MaxThreads());
  std::sort(Seen.begin(), Seen.end());
  Seen.erase(std::unique(Seen.begin(), Seen.end()), Seen.end());
  EXPECT_LE(Seen.size(), OV::TThreadPool::Compute().MaxThreads() + 1);
}

} // namespace
