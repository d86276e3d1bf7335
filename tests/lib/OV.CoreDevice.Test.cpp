#include "OV.CoreDevice.h"

#include <gtest/gtest.h>

using namespace OV;

namespace {

// "xcrun devicectl list devices --json-output" of Xcode 16: one iOS 18 device by cable, one iOS
// 17 device over Wi-Fi with Developer Mode off, one that is not paired, and an entry whose
// identifier cannot go into a command line.
const char* const cDeviceList = R"({
  "info" : {"arguments" : ["devicectl", "list", "devices", "--json-output", "/tmp/x.json"],
            "commandType" : "devicectl.list.devices", "environment" : {"TERM" : "xterm"},
            "jsonVersion" : 2, "outcome" : "success", "version" : "397.24"},
  "result" : {
    "devices" : [
      {"capabilities" : [], "connectionProperties" : {"authenticationType" : "manualPairing",
         "isMobileDeviceOnly" : false, "lastConnectionDate" : "2026-04-07T09:12:01.123Z",
         "pairingState" : "paired", "potentialHostnames" : ["00008110-000A1B2C3D4E5F60.coredevice.local"],
         "transportType" : "wired", "tunnelState" : "connected"},
       "deviceProperties" : {"bootedFromSnapshot" : true, "ddiServicesAvailable" : true,
         "developerModeStatus" : "enabled", "name" : "Jane's iPhone", "osBuildUpdate" : "22B83",
         "osVersionNumber" : "18.1"},
       "hardwareProperties" : {"deviceType" : "iPhone", "marketingName" : "iPhone 13",
         "platform" : "iOS", "udid" : "00008110-000A1B2C3D4E5F60"},
       "identifier" : "5B2A3C4D-0000-4000-8000-00000000AAAA"},
      {"connectionProperties" : {"pairingState" : "paired", "transportType" : "localNetwork",
         "tunnelState" : "disconnected"},
       "deviceProperties" : {"ddiServicesAvailable" : false, "developerModeStatus" : "disabled",
         "name" : "iPad", "osVersionNumber" : "17.5"},
       "hardwareProperties" : {"udid" : "00008103-001122334455667E"}},
      {"connectionProperties" : {"pairingState" : "unpaired", "transportType" : "wired",
         "tunnelState" : "unavailable"},
       "deviceProperties" : {"name" : "New\u0007Phone", "osVersionNumber" : "17.4"},
       "hardwareProperties" : {"udid" : "00008120-0011223344556677"}},
      {"hardwareProperties" : {"udid" : "--device x; rm"}}
    ]
  }
})";

} // namespace

TEST(TCoreDeviceTest, DeviceListGivesOneRecordPerUsableDevice) {
  std::vector<TCoreDeviceRecord> Records;
  std::string Error;
  ASSERT_TRUE(TCoreDevice::ParseDeviceList(cDeviceList, Records, Error)) << Error;
  ASSERT_EQ(Records.size(), 3u);
  EXPECT_EQ(Records[0].UDID, "00008110-000A1B2C3D4E5F60");
  EXPECT_EQ(Records[0].Name, "Jane's iPhone");
  EXPECT_EQ(Records[0].OSVersion, "18.1");
  EXPECT_EQ(Records[0].PairingState, "paired");
  EXPECT_EQ(Records[0].TransportType, "wired");
  EXPECT_EQ(Records[0].DeveloperModeStatus, "enabled");
  EXPECT_EQ(Records[0].DDIServicesAvailable, std::optional<bool>(true));
  EXPECT_EQ(Records[0].TunnelState, "connected");
  EXPECT_EQ(Records[1].TransportType, "localNetwork");
  EXPECT_EQ(Records[1].DeveloperModeStatus, "disabled");
  EXPECT_EQ(Records[1].DDIServicesAvailable, std::optional<bool>(false));
  EXPECT_EQ(Records[2].PairingState, "unpaired");
  // A control character makes a value unusable; what devicectl left out stays unset.
  EXPECT_EQ(Records[2].Name, "");
  EXPECT_EQ(Records[2].DDIServicesAvailable, std::nullopt);
  EXPECT_EQ(Records[2].DeveloperModeStatus, "");
}

TEST(TCoreDeviceTest, WhatIsNoDeviceListIsRefused) {
  for (const char* Text : {"", "not json", "[]", R"({"result":{}})", R"({"result":{"devices":{}}})",
                           R"({"info":{"outcome":"failed"}})"}) {
    SCOPED_TRACE(Text);
    std::vector<TCoreDeviceRecord> Records{{}};
    std::string Error;
    EXPECT_FALSE(TCoreDevice::ParseDeviceList(Text, Records, Error));
    EXPECT_EQ(Error, "devicectl's answer holds no device list");
    EXPECT_TRUE(Records.empty());
  }
  const std::string Long(TCoreDevice::cMaxValueBytes + 1, 'x');
  std::vector<TCoreDeviceRecord> Records;
  std::string Error;
  ASSERT_TRUE(TCoreDevice::ParseDeviceList(
      R"({"result":{"devices":[{"hardwareProperties":{"udid":"A-1"},"deviceProperties":{"name":")" +
          Long + R"("}}]}})",
      Records, Error));
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].Name, "");
}

TEST(TCoreDeviceTest, LockStateIsWhetherAPasscodeIsRequiredNow) {
  struct TCase {
    const char* Text;
    TLockState State;
  };
  const TCase Cases[] = {
      {R"({"info":{"outcome":"success"},"result":{"passcodeRequired":true,"unlockedSinceBoot":true}})",
       TLockState::Locked},
      {R"({"result":{"passcodeRequired":false,"unlockedSinceBoot":true}})", TLockState::Unlocked},
      {R"({"result":{"passcodeRequired":"yes"}})", TLockState::Unknown},
      {R"({"result":{}})", TLockState::Unknown},
      {"garbage", TLockState::Unknown},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    std::string Reason;
    EXPECT_EQ(TCoreDevice::ParseLockState(Case.Text, Reason), Case.State);
    EXPECT_EQ(Reason.empty(), Case.State != TLockState::Unknown);
  }
}

TEST(TCoreDeviceTest, FailureReasonIsDevicectlsErrorLine) {
  EXPECT_EQ(
      TCoreDevice::FailureReason(
          "16:41:40  Acquired tunnel connection to device.\n"
          "ERROR: The specified device was not found. (com.apple.dt.CoreDeviceError error "
          "1000 (0x3E8))\n"
          "         --device = 00008030-001A2B3C4D5E6F70\n"),
      "The specified device was not found. (com.apple.dt.CoreDeviceError error 1000 (0x3E8))");
  EXPECT_EQ(TCoreDevice::FailureReason("something odd\n\n"), "something odd");
  EXPECT_EQ(TCoreDevice::FailureReason(""), "no reason given");
}

TEST(TCoreDeviceTest, OnlyPlainIdentifiersReachTheCommandLine) {
  EXPECT_TRUE(TCoreDevice::IsUsableUDID("00008110-000A1B2C3D4E5F60"));
  EXPECT_TRUE(TCoreDevice::IsUsableUDID("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"));
  for (const char* Bad : {"", "a b", "a;b", "-", "x\n", "\"q\""})
    EXPECT_FALSE(TCoreDevice::IsUsableUDID(Bad)) << Bad;
  EXPECT_FALSE(TCoreDevice::IsUsableUDID(std::string(65, 'a')));
  std::string Reason;
  EXPECT_EQ(TCoreDevice::QueryLockState("a;b", Reason), TLockState::Unknown);
  EXPECT_EQ(Reason, "the device identifier is not one devicectl can be given");
}
