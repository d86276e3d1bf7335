// libimobiledevice itself, against the device daemon stand-in: what the device layer reads of
// devices by cable, over the network and on both.
#include "OV.MobileDevice.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Usbmuxd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace OV;
using Tavro::Test::TScopedEnv;
using Tavro::Test::TScriptedDevice;
using Tavro::Test::TUsbmuxdStandin;

namespace {

const std::string cNew = "00008110-000A1B2C3D4E5F60";
const std::string cOld = "00008030-001A2B3C4D5E6F70";

TScriptedDevice Device(const std::string& AUDID, const std::string& AVersion,
                       const std::string& ABuild) {
  return {AUDID,
          {{"DeviceName", "Phone " + AVersion},
           {"ProductVersion", AVersion},
           {"BuildVersion", ABuild},
           {"HardwareModel", "D16AP"}}};
}

// Waits (at most a generous guard time) until ACondition holds.
template <class TCondition> bool Eventually(TCondition ACondition) {
  for (int I = 0; I < 2000; ++I) {
    if (ACondition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ACondition();
}

class TLibimobiledeviceTest : public testing::Test {
protected:
  Tavro::Test::TTempHome Home;
  TUsbmuxdStandin Daemon;
  TScopedEnv Socket{"USBMUXD_SOCKET_ADDRESS", Daemon.SocketAddress()};
};

} // namespace

TEST_F(TLibimobiledeviceTest, EntriesOfBothLegsAreListedAndEachDeviceIsRead) {
  ASSERT_TRUE(Daemon.Attach(Device(cNew, "17.5", "21F79"), TDeviceLeg::USB));
  if (!Daemon.Attach(Device(cNew, "17.5", "21F79"), TDeviceLeg::Network))
    GTEST_SKIP() << "no loopback address of its own for a device on the network";
  ASSERT_TRUE(Daemon.Attach(Device(cOld, "16.7", "20H19"), TDeviceLeg::Network));

  std::vector<TDaemonDevice> Entries;
  ASSERT_TRUE(ListDaemonDevices(Entries));
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].UDID, cNew);
  EXPECT_EQ(Entries[0].Leg, TDeviceLeg::USB);
  EXPECT_EQ(Entries[1].UDID, cNew);
  EXPECT_EQ(Entries[1].Leg, TDeviceLeg::Network);
  EXPECT_EQ(Entries[2].Leg, TDeviceLeg::Network);
  std::vector<std::string> IDs;
  ASSERT_TRUE(ProbeDeviceDaemon(IDs));
  EXPECT_EQ(IDs, (std::vector<std::string>{cNew, cOld}));

  const auto API = CreatePlatformMobileDeviceAPI();
  // On both legs the cable is used; a device on Wi-Fi alone is reached over the network.
  EXPECT_EQ(API->CopyValue(cNew, "ProductVersion"), std::optional<std::string>("17.5"));
  EXPECT_EQ(API->CopyValue(cOld, "BuildVersion"), std::optional<std::string>("20H19"));
  EXPECT_EQ(API->CopyValue(cOld, "NoSuchKey"), std::nullopt);
  EXPECT_EQ(API->CopyValue("00000000-0000000000000000", "ProductVersion"), std::nullopt);
  const auto Requests = Daemon.LockdownRequests();
  for (const std::string& Request :
       {"usb " + cNew + " GetValue ProductVersion", "network " + cOld + " GetValue BuildVersion"})
    EXPECT_NE(std::find(Requests.begin(), Requests.end(), Request), Requests.end())
        << Request << "\n"
        << testing::PrintToString(Requests);
}

TEST_F(TLibimobiledeviceTest, TheMonitorFollowsTheDaemonsEventsLegByLeg) {
  TMobileDeviceMonitor Monitor(CreatePlatformMobileDeviceAPI());
  std::vector<std::string> Events;
  std::mutex Lock;
  Monitor.SetOnDeviceStatus(
      [&](TMobileDeviceMonitor*, const TDeviceInfo& AInfo, TDeviceStatus AStatus) {
        std::lock_guard Guard(Lock);
        Events.push_back(AInfo.DeviceID + (AStatus == TDeviceStatus::Connected ? " in" : " out"));
      });
  const auto EventList = [&] {
    std::lock_guard Guard(Lock);
    return Events;
  };
  ASSERT_TRUE(Daemon.Attach(Device(cNew, "17.5", "21F79"), TDeviceLeg::USB));
  Monitor.SetIsActive(true);
  ASSERT_TRUE(Monitor.IsActive());
  ASSERT_TRUE(Eventually([&] { return Monitor.IsDevicePresent(cNew); }));
  EXPECT_EQ(Monitor.DeviceInfos().at(cNew).DeviceName, "Phone 17.5");

  if (!Daemon.Attach(Device(cNew, "17.5", "21F79"), TDeviceLeg::Network))
    GTEST_SKIP() << "no loopback address of its own for a device on the network";
  ASSERT_TRUE(Daemon.Attach(Device(cOld, "16.7", "20H19"), TDeviceLeg::Network));
  ASSERT_TRUE(Eventually([&] { return Monitor.IsDevicePresent(cOld); }));
  ASSERT_TRUE(Eventually([&] { return Monitor.DeviceInfos().at(cNew).Legs.size() == 2; }));
  EXPECT_EQ(Monitor.DeviceInfos().at(cOld).DeviceProductVersion, "16.7");
  EXPECT_EQ(Monitor.DeviceInfos().at(cOld).Legs, std::set<TDeviceLeg>{TDeviceLeg::Network});

  // The cable goes: the device stays, on Wi-Fi.
  Daemon.Detach(cNew, TDeviceLeg::USB);
  ASSERT_TRUE(Eventually([&] { return Monitor.DeviceInfos().at(cNew).Legs.size() == 1; }));
  EXPECT_TRUE(Monitor.IsDevicePresent(cNew));
  Daemon.Detach(cNew, TDeviceLeg::Network);
  ASSERT_TRUE(Eventually([&] { return !Monitor.IsDevicePresent(cNew); }));
  EXPECT_EQ(EventList(), (std::vector<std::string>{cNew + " in", cOld + " in", cNew + " out"}));
  Monitor.SetIsActive(false);
}
