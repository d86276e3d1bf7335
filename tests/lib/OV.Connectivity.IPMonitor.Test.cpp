#include "OV.Connectivity.IPMonitor.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using OV::TIPMonitor;
using TList = std::vector<std::string>;

TEST(TIPMonitorTest, AddressListsDifferBySizeOrByAMissingAddress) {
  struct TCase {
    TList A;
    TList B;
    bool Differ;
  };
  const TCase Cases[] = {
      {{}, {}, false},
      {{"10.0.0.5", "192.168.1.20"}, {"192.168.1.20", "10.0.0.5"}, false},
      {{"FE80::1"}, {"fe80::1"}, false},
      {{"10.0.0.5"}, {"10.0.0.5", "10.0.0.6"}, true},
      {{"10.0.0.5", "10.0.0.5"}, {"10.0.0.5", "10.0.0.6"}, true},
      {{"10.0.0.5", "10.0.0.6"}, {"10.0.0.5", "10.0.0.5"}, true},
      {{"10.0.0.5"}, {"10.0.0.7"}, true},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(TIPMonitor::AddressesDiffer(Case.A, Case.B), Case.Differ)
        << ::testing::PrintToString(Case.A) << " / " << ::testing::PrintToString(Case.B);
}

TEST(TIPMonitorTest, LocalAddressesIncludeLoopback) {
  const TList Addresses = TIPMonitor::LocalAddressTexts();
  EXPECT_NE(std::find(Addresses.begin(), Addresses.end(), "127.0.0.1"), Addresses.end());
}

// Address lists handed out one after the other, the last one repeated; notifications are queued
// here and run when the test says, standing in for the UI thread.
class TFakeNetwork {
public:
  explicit TFakeNetwork(std::deque<TList> ALists) : FLists(std::move(ALists)) {}

  TList Next() {
    std::lock_guard Guard(FLock);
    TList List = FLists.front();
    if (FLists.size() > 1)
      FLists.pop_front();
    return List;
  }
  void Post(std::function<void()> AProc) {
    std::lock_guard Guard(FLock);
    FPosted.push_back(std::move(AProc));
    FChanged.notify_all();
  }
  bool WaitForPost() {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, std::chrono::seconds(10), [this] { return !FPosted.empty(); });
  }
  void RunPosted() {
    std::vector<std::function<void()>> Posted;
    {
      std::lock_guard Guard(FLock);
      Posted.swap(FPosted);
    }
    for (auto& Proc : Posted)
      Proc();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TList> FLists;
  std::vector<std::function<void()>> FPosted;
};

class TCountingListener : public OV::IIPListener {
public:
  void IPAddressesChanged() override { ++Calls; }
  int Calls = 0;
};

TEST(TIPMonitorTest, ChangeIsReportedOnTheUIThreadToLiveListeners) {
  TFakeNetwork Network({{"10.0.0.5"}, {"10.0.0.5"}, {"10.0.0.5", "10.0.0.9"}});
  TIPMonitor Monitor([&] { return Network.Next(); },
                     [&](std::function<void()> AProc) { Network.Post(std::move(AProc)); },
                     std::chrono::milliseconds(1));
  auto Listener = std::make_shared<TCountingListener>();
  auto Gone = std::make_shared<TCountingListener>();
  Monitor.AddListener(Listener);
  Monitor.AddListener(Gone);
  Gone.reset();
  EXPECT_EQ(Monitor.GetLocalAddresses(), TList{"10.0.0.5"});
  ASSERT_TRUE(Network.WaitForPost());
  EXPECT_EQ(Listener->Calls, 0);
  Network.RunPosted();
  EXPECT_GE(Listener->Calls, 1);
  EXPECT_EQ(Monitor.GetLocalAddresses(), (TList{"10.0.0.5", "10.0.0.9"}));
}

TEST(TIPMonitorTest, NotificationAfterStopIsDropped) {
  TFakeNetwork Network({{"10.0.0.5"}, {"10.0.0.6"}});
  TIPMonitor Monitor([&] { return Network.Next(); },
                     [&](std::function<void()> AProc) { Network.Post(std::move(AProc)); },
                     std::chrono::milliseconds(1));
  auto Listener = std::make_shared<TCountingListener>();
  Monitor.AddListener(Listener);
  ASSERT_TRUE(Network.WaitForPost());
  Monitor.Stop();
  Network.RunPosted();
  EXPECT_EQ(Listener->Calls, 0);
  EXPECT_EQ(Monitor.GetLocalAddresses(), TList{"10.0.0.5"});
}

} // namespace
