#include "OV.MobileDevice.h"
#include "OV.OSLog.h"
#include "Tavro.Test.FakeMobileDevice.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace OV;
using Tavro::Test::TFakeMobileDeviceAPI;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

TFakeMobileDeviceAPI::TDevice Phone(const std::string& AID, const std::string& AVersion,
                                    const std::string& ABuild, uint32_t AMountResult = 0) {
  return {AID,
          {{"DeviceName", "Phone " + AID},
           {"ProductVersion", AVersion},
           {"BuildVersion", ABuild},
           {"HardwareModel", "iPhone13,2"}},
          AMountResult};
}

struct TStatusRecord {
  std::string ID;
  TDeviceStatus Status;
  bool operator==(const TStatusRecord&) const = default;
};

// A device-support tree in a temporary folder, with the folders named as given.
class TMobileDeviceMonitorTest : public testing::Test {
protected:
  TTempHome Home;
  std::string Root = Home.Path() + "/DeviceSupport";
  std::shared_ptr<TFakeMobileDeviceAPI> API = std::make_shared<TFakeMobileDeviceAPI>();
  TMobileDeviceMonitor Monitor{API};
  std::vector<TStatusRecord> Events;

  void SetUp() override {
    setenv("TAVRO_DEVICE_SUPPORT_ROOT", Root.c_str(), 1);
    Monitor.SetOnDeviceStatus(
        [this](TMobileDeviceMonitor*, const TDeviceInfo& AInfo, TDeviceStatus AStatus) {
          Events.push_back({AInfo.DeviceID, AStatus});
        });
    Monitor.SetIsActive(true);
  }
  void TearDown() override { unsetenv("TAVRO_DEVICE_SUPPORT_ROOT"); }

  void AddSupportFolder(const std::string& AName, bool AWithImage = true) {
    fs::create_directories(Root + "/" + AName);
    if (AWithImage) {
      WriteFile(Root + "/" + AName + "/DeveloperDiskImage.dmg", "image");
      WriteFile(Root + "/" + AName + "/DeveloperDiskImage.dmg.signature", "sig-" + AName);
    }
  }

  std::string ChosenFolder(const std::string& AVersion, const std::string& ABuild) {
    TDeviceInfo Info;
    Info.DeviceProductVersion = AVersion;
    Info.DeviceBuildVersion = ABuild;
    const std::string Path = Info.GetDeveloperDiskImagePathRoot();
    return Path.empty() ? "" : fs::path(Path).filename().string();
  }
};

} // namespace

TEST_F(TMobileDeviceMonitorTest, ArrivalTwiceRaisesOneConnectedEvent) {
  API->Arrive("h1", Phone("00008101-A", "17.2", "21C62"));
  API->Arrive("h1", Phone("00008101-A", "17.2", "21C62"));
  ASSERT_EQ(Events, std::vector<TStatusRecord>({{"00008101-A", TDeviceStatus::Connected}}));
  const TDeviceInfo Info = Monitor.DeviceInfos().at("00008101-A");
  EXPECT_EQ(Info.DeviceName, "Phone 00008101-A");
  EXPECT_EQ(Info.DeviceProductVersion, "17.2");
  EXPECT_EQ(Info.DeviceBuildVersion, "21C62");
  EXPECT_EQ(Info.HardwareModel, "iPhone13,2");
  EXPECT_EQ(Info.DeviceHandle, "h1");
}

TEST_F(TMobileDeviceMonitorTest, DepartureRaisesDisconnectedAndForgetsTheDevice) {
  API->Arrive("h1", Phone("A", "17.2", "21C62"));
  API->Leave("unknown-handle");
  EXPECT_EQ(Events.size(), 1u) << "an unknown departure raises nothing";
  API->Leave("h1");
  EXPECT_EQ(Events, std::vector<TStatusRecord>(
                        {{"A", TDeviceStatus::Connected}, {"A", TDeviceStatus::Disconnected}}));
  EXPECT_FALSE(Monitor.IsDevicePresent("A"));
}

TEST_F(TMobileDeviceMonitorTest, DeviceWithoutBuildVersionIsNeverAdded) {
  auto Unreadable = Phone("B", "17.2", "");
  API->Arrive("h2", Unreadable);
  Unreadable.Values.erase("BuildVersion");
  API->Arrive("h2", Unreadable);
  EXPECT_TRUE(Events.empty());
  EXPECT_FALSE(Monitor.IsDevicePresent("B"));
}

TEST_F(TMobileDeviceMonitorTest, FailedSubscriptionTracksNothing) {
  auto Refusing = std::make_shared<TFakeMobileDeviceAPI>();
  Refusing->SetSubscribeResult(0xE8000065);
  TMobileDeviceMonitor Idle(Refusing);
  Idle.SetIsActive(true);
  EXPECT_FALSE(Idle.IsActive());
  Refusing->Arrive("h", Phone("C", "17.2", "21C62"));
  EXPECT_EQ(Idle.DeviceInfosToJSONValue(), TJSON::array());
  EXPECT_TRUE(Monitor.IsActive());
}

struct TFolderCase {
  std::string Version;
  std::string Build;
  std::string Expected;
};

class TDiskImageFolderTest : public TMobileDeviceMonitorTest,
                             public testing::WithParamInterface<TFolderCase> {};

TEST_P(TDiskImageFolderTest, ChoosesExactOrClosestFolder) {
  AddSupportFolder("16.4 (20E247)");
  AddSupportFolder("16.2");
  AddSupportFolder("16.4.1");
  AddSupportFolder("17.0");
  EXPECT_EQ(ChosenFolder(GetParam().Version, GetParam().Build), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TDiskImageFolderTest,
    testing::Values(TFolderCase{"16.4", "20E247", "16.4 (20E247)"},
                    TFolderCase{"16.4", "20E999", "16.4.1"}, TFolderCase{"16.3", "20D47", "16.4.1"},
                    TFolderCase{"16.5", "20F66", "16.4.1"}, TFolderCase{"17.2", "21C62", "17.0"},
                    TFolderCase{"15.7", "19H12", ""}, TFolderCase{"garbage", "X", ""}));

TEST_F(TMobileDeviceMonitorTest, WithoutThe164Dot1FolderA164DeviceUsesTheBuildFolder) {
  AddSupportFolder("16.4 (20E247)");
  AddSupportFolder("16.2");
  EXPECT_EQ(ChosenFolder("16.4", "20E999"), "16.4 (20E247)");
  EXPECT_EQ(ChosenFolder("16.3", "20D47"), "16.2");
}

TEST(TVersionFolderComparerTest, KeyIsTheVersionWithoutDots) {
  EXPECT_EQ(TVersionFolderComparer::Key("/x/16.4 (20E247)"), 164);
  EXPECT_EQ(TVersionFolderComparer::Key("/x/16.4.1"), 1641);
  EXPECT_EQ(TVersionFolderComparer::Key("/x/Beta"), 0);
  EXPECT_TRUE(TVersionFolderComparer()("/x/16.4.1", "/x/17.0"));
}

// Before iOS 17 the classic disk image tells the lock state.
TEST_F(TMobileDeviceMonitorTest, LockStateFollowsTheMountAnswer) {
  AddSupportFolder("16.4");
  API->Arrive("locked", Phone("L", "16.4", "20E247", IMobileDeviceAPI::cDeviceLocked));
  API->Arrive("open", Phone("U", "16.4", "20E247", 0));
  API->Arrive("odd", Phone("O", "16.4", "20E247", 0xE8000001));
  API->Arrive("old", Phone("N", "15.7", "19H12", IMobileDeviceAPI::cDeviceLocked));
  const TJSON Devices = Monitor.DeviceInfosToJSONValue();
  std::map<std::string, std::string> States;
  for (const auto& Device : Devices)
    States[Device["DeviceID"]] = Device["DeviceIsLocked"];
  EXPECT_EQ(States, (std::map<std::string, std::string>{
                        {"L", "Locked"}, {"U", "Unlocked"}, {"O", "Unlocked"}, {"N", "Unknown"}}));
  EXPECT_EQ(API->MountCalls(), 3) << "no mount without disk image";
  EXPECT_EQ(API->LastMountType(), "Developer");
  EXPECT_EQ(API->LastMountSignature(), "sig-16.4");
  EXPECT_EQ(API->LastMountImage(), Root + "/16.4/DeveloperDiskImage.dmg");
}

TEST_F(TMobileDeviceMonitorTest, JSONFormHasItsMembersInOrder) {
  API->Arrive("h", Phone("00008101-000A1B2C3D4E5F60", "17.2", "21C62"));
  EXPECT_EQ(TJSONHelper::ToJSON(Monitor.DeviceInfosToJSONValue()),
            "[{\"DeviceID\":\"00008101-000A1B2C3D4E5F60\",\"DeviceName\":\"Phone "
            "00008101-000A1B2C3D4E5F60\",\"DeviceProductVersion\":\"17.2\","
            "\"DeviceBuildVersion\":\"21C62\",\"DeviceIsLocked\":\"Unknown\"}]");
  bool Locked = true;
  EXPECT_FALSE(Monitor.IsDeviceLocked("not-there", Locked));
}

TEST_F(TMobileDeviceMonitorTest, MissingImageIsLoggedWithBothPaths) {
  std::vector<std::string> Lines;
  TPlatformOSLog::SetMirror([&](const std::string& ALine) { Lines.push_back(ALine); });
  AddSupportFolder("17.2", false);
  API->Arrive("h", Phone("A", "17.2", "21C62"));
  bool Locked;
  EXPECT_FALSE(Monitor.IsDeviceLocked("A", Locked));
  TPlatformOSLog::SetMirror(nullptr);
  const std::string Folder = Root + "/17.2";
  EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                      "DEBUG: Either " + Folder + "/DeveloperDiskImage.dmg or " + Folder +
                          "/DeveloperDiskImage.dmg.signature does not exist"),
            Lines.end());
}

TEST_F(TMobileDeviceMonitorTest, RequestsReadTheTableWhileDevicesComeAndGo) {
  AddSupportFolder("17.2");
  std::thread Churn([this] {
    for (int I = 0; I < 300; ++I) {
      API->Arrive("h" + std::to_string(I % 7), Phone("D" + std::to_string(I % 7), "17.2", "B"));
      API->Leave("h" + std::to_string((I + 3) % 7));
    }
  });
  for (int I = 0; I < 300; ++I)
    for (const auto& Device : Monitor.DeviceInfosToJSONValue())
      EXPECT_EQ(Device["DeviceProductVersion"], "17.2");
  Churn.join();
}

TEST_F(TMobileDeviceMonitorTest, SwitchedOffItReportsNothingAndForgetsTheDevices) {
  API->Arrive("h1", Phone("A", "17.2", "21C62"));
  Monitor.SetIsActive(false);
  EXPECT_FALSE(Monitor.IsActive());
  EXPECT_TRUE(Monitor.DeviceInfos().empty());
  API->Arrive("h2", Phone("B", "17.2", "21C62"));
  EXPECT_EQ(Events, std::vector<TStatusRecord>({{"A", TDeviceStatus::Connected}}));
  Monitor.SetIsActive(true);
  API->Arrive("h2", Phone("B", "17.2", "21C62"));
  EXPECT_EQ(Events, std::vector<TStatusRecord>(
                        {{"A", TDeviceStatus::Connected}, {"B", TDeviceStatus::Connected}}));
}

// The platform reports on a thread of its own: switching off waits for a report being handled, so
// that no handler runs once the monitor's owner goes on (or goes away).
TEST_F(TMobileDeviceMonitorTest, SwitchingOffWaitsForAReportInProgress) {
  std::mutex Lock;
  std::vector<std::string> Order;
  std::atomic<bool> Entered = false;
  std::atomic<bool> Released = false;
  Monitor.SetOnDeviceStatus([&](TMobileDeviceMonitor*, const TDeviceInfo&, TDeviceStatus) {
    Entered = true;
    while (!Released)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard Guard(Lock);
    Order.push_back("report handled");
  });
  std::thread Platform([&] { API->Arrive("h1", Phone("A", "17.2", "21C62")); });
  while (!Entered)
    std::this_thread::yield();
  std::thread Owner([&] {
    Monitor.SetIsActive(false);
    std::lock_guard Guard(Lock);
    Order.push_back("switched off");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Released = true;
  Owner.join();
  Platform.join();
  EXPECT_EQ(Order, (std::vector<std::string>{"report handled", "switched off"}));
}

// Without TAVRO_DEVICE_SUPPORT_ROOT the images are those of the Xcode that xcode-select names.
TEST(DeviceSupportRootTest, TheSelectedXcodesFolderElseTheStandardOne) {
  TTempHome Home;
  unsetenv("TAVRO_DEVICE_SUPPORT_ROOT");
  const std::string Standard =
      "/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneOS.platform/DeviceSupport";
  const std::string Beta = Home.Path() + "/Xcode-beta.app/Contents/Developer";
  const std::string BetaRoot = Beta + "/Platforms/iPhoneOS.platform/DeviceSupport";
  fs::create_directories(BetaRoot + "/17.2 (21C62)");
  fs::create_directories(Home.Path() + "/CommandLineTools");

  Tavro::Test::TFakeTools Tools;
  auto& XcodeSelect = Tools.Tool("/usr/bin/xcode-select");
  XcodeSelect.Answer(Beta + "\n")
      .Answer(Home.Path() + "/CommandLineTools\n")
      .Answer("", 2, "xcode-select: error: unable to get active developer directory\n");
  EXPECT_EQ(TMobileDeviceMonitor::DeviceSupportRoot(), BetaRoot);
  EXPECT_EQ(XcodeSelect.Calls()[0].Args, std::vector<std::string>{"-print-path"});
  // The Command Line Tools hold no device support; images of an Xcode beside them still count.
  EXPECT_EQ(TMobileDeviceMonitor::DeviceSupportRoot(), Standard);
  EXPECT_EQ(TMobileDeviceMonitor::DeviceSupportRoot(), Standard);

  XcodeSelect.Answer(" " + Beta + "\n\n");
  TDeviceInfo Info;
  Info.DeviceProductVersion = "17.2";
  Info.DeviceBuildVersion = "21C62";
  EXPECT_EQ(Info.GetDeveloperDiskImagePathRoot(), BetaRoot + "/17.2 (21C62)");
}

namespace {

std::string LockAnswer(bool APasscodeRequired) {
  return std::string(R"({"info":{"arguments":["devicectl","device","info","lockState"],)") +
         R"("commandType":"devicectl.device.info.lockState","outcome":"success","version":"397.24"},)" +
         R"("result":{"passcodeRequired":)" + (APasscodeRequired ? "true" : "false") +
         R"(,"unlockedSinceBoot":true}})";
}

std::map<std::string, std::string> LockStates(TMobileDeviceMonitor& AMonitor) {
  std::map<std::string, std::string> States;
  for (const auto& Device : AMonitor.DeviceInfosToJSONValue())
    States[Device["DeviceID"]] = Device["DeviceIsLocked"];
  return States;
}

TCoreDeviceRecord Record(const std::string& AUDID, const std::string& APairing,
                         const std::string& ADeveloperMode, std::optional<bool> ADDI = true) {
  return {AUDID, "Phone", "17.5", APairing, "wired", ADeveloperMode, ADDI, "connected"};
}

std::vector<std::string> ProblemIds(const TDeviceReadiness& AReadiness) {
  std::vector<std::string> Ids;
  for (const TDeviceProblem& Problem : AReadiness.Problems())
    Ids.push_back(Problem.Id);
  return Ids;
}

} // namespace

TEST_F(TMobileDeviceMonitorTest, LockStateOfIOS17AndLaterComesFromDevicectl) {
  Tavro::Test::TFakeTools Tools;
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("devicectl device info lockState --device L --json-output *")
      .Answer({.Files = {{.Arg = -1, .Content = LockAnswer(true)}}});
  Xcrun.When("devicectl device info lockState --device U --json-output *")
      .Answer({.Files = {{.Arg = -1, .Content = LockAnswer(false)}}});
  Xcrun.When("devicectl device info lockState --device F --json-output *")
      .Answer({.StdOut = "16:41:40  Acquired tunnel connection to device.\n",
               .StdErr = "ERROR: The device is not connected. (com.apple.dt.CoreDeviceError "
                         "error 1011 (0x3F3))\n",
               .ExitCode = 1});
  Xcrun.When("devicectl device info lockState --device E --json-output *")
      .Answer({.Files = {{.Arg = -1, .Content = R"({"info":{"outcome":"success"},"result":{}})"}}});
  // An iOS 17 image in the support folder must not be mounted: it tells nothing.
  AddSupportFolder("17.5");
  std::vector<std::string> Lines;
  TPlatformOSLog::SetMirror([&](const std::string& ALine) { Lines.push_back(ALine); });
  API->Arrive("l", Phone("L", "17.5", "21F79", IMobileDeviceAPI::cDeviceLocked));
  API->Arrive("u", Phone("U", "18.1", "22B83"));
  API->Arrive("f", Phone("F", "17.0", "21A329"));
  API->Arrive("e", Phone("E", "26.0", "23A341"));
  const auto States = LockStates(Monitor);
  TPlatformOSLog::SetMirror(nullptr);
  EXPECT_EQ(States, (std::map<std::string, std::string>{
                        {"L", "Locked"}, {"U", "Unlocked"}, {"F", "Unknown"}, {"E", "Unknown"}}));
  EXPECT_EQ(API->MountCalls(), 0);
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 4u);
  for (const auto& Call : Calls) {
    ASSERT_EQ(Call.Args.size(), 8u);
    EXPECT_EQ(Call.Args[6], "--json-output");
    // The answer file is devicectl's to write, and gone afterwards.
    EXPECT_FALSE(fs::exists(Call.Args[7]));
  }
  const auto Logged = [&](const std::string& AText) {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& ALine) {
      return ALine.find(AText) != std::string::npos;
    });
  };
  EXPECT_TRUE(Logged("Lock state of F (iOS 17.0) unknown: devicectl failed with exit code 1: The "
                     "device is not connected. (com.apple.dt.CoreDeviceError error 1011 (0x3F3))"));
  EXPECT_TRUE(Logged("Lock state of E (iOS 26.0) unknown: devicectl's answer holds no "
                     "passcodeRequired"));
}

TEST_F(TMobileDeviceMonitorTest, ADeviceOnBothLegsLeavesWithItsLastLeg) {
  API->Arrive("both", Phone("B", "17.5", "21F79"), TDeviceLeg::USB);
  API->Arrive("both", Phone("B", "17.5", "21F79"), TDeviceLeg::Network);
  API->Arrive("air", Phone("W", "18.1", "22B83"), TDeviceLeg::Network);
  EXPECT_EQ(Events, (std::vector<TStatusRecord>{{"B", TDeviceStatus::Connected},
                                                {"W", TDeviceStatus::Connected}}));
  EXPECT_EQ(Monitor.DeviceInfos().at("B").Legs,
            (std::set<TDeviceLeg>{TDeviceLeg::USB, TDeviceLeg::Network}));
  EXPECT_EQ(Monitor.DeviceInfos().at("W").Legs, std::set<TDeviceLeg>{TDeviceLeg::Network});

  // Wi-Fi goes: still here by cable. A leg that was never there changes nothing either.
  API->Leave("both", TDeviceLeg::Network);
  API->Leave("air", TDeviceLeg::USB);
  EXPECT_TRUE(Monitor.IsDevicePresent("B"));
  EXPECT_TRUE(Monitor.IsDevicePresent("W"));
  EXPECT_EQ(Events.size(), 2u);
  // The cable goes too: gone.
  API->Leave("both", TDeviceLeg::USB);
  API->Leave("air", TDeviceLeg::Network);
  EXPECT_FALSE(Monitor.IsDevicePresent("B"));
  EXPECT_EQ(Events, (std::vector<TStatusRecord>{{"B", TDeviceStatus::Connected},
                                                {"W", TDeviceStatus::Connected},
                                                {"B", TDeviceStatus::Disconnected},
                                                {"W", TDeviceStatus::Disconnected}}));
}

TEST_F(TMobileDeviceMonitorTest, ReadinessIsReadWhenDevicesChangeAndKeptUntilThen) {
  int Listings = 0;
  std::vector<TCoreDeviceRecord> Listed = {Record("A", "paired", "enabled")};
  Monitor.SetCoreDeviceLister([&](std::vector<TCoreDeviceRecord>& ARecords, std::string&) {
    ++Listings;
    ARecords = Listed;
    return true;
  });
  API->Arrive("a", Phone("A", "17.5", "21F79"));
  EXPECT_TRUE(Monitor.ReadinessOf("A").Problems().empty());
  EXPECT_TRUE(Monitor.ReadinessOf("A").Problems().empty());
  EXPECT_EQ(Listings, 1);

  // Kept until the device daemon reports a change, then read again.
  Listed = {Record("A", "paired", "disabled")};
  EXPECT_TRUE(Monitor.ReadinessOf("A").Problems().empty());
  API->Arrive("b", Phone("B", "16.7", "20H19"));
  EXPECT_EQ(ProblemIds(Monitor.ReadinessOf("A")), std::vector<std::string>{"developer-mode"});
  EXPECT_EQ(Listings, 2);
  // Asked for fresh, it is read again at once.
  Listed = {Record("A", "paired", "enabled")};
  EXPECT_TRUE(Monitor.ReadinessOf("A", true).Problems().empty());
  EXPECT_EQ(Listings, 3);
}

TEST_F(TMobileDeviceMonitorTest, ReadinessProblemsAndTheirFixes) {
  std::vector<TCoreDeviceRecord> Listed = {
      Record("Ready", "paired", "enabled"),      Record("DevOff", "paired", "disabled"),
      Record("Unpaired", "unpaired", "enabled"), Record("NoDDI", "paired", "enabled", false),
      Record("AirOnly", "paired", "enabled"),
  };
  Monitor.SetCoreDeviceLister([&](std::vector<TCoreDeviceRecord>& ARecords, std::string&) {
    ARecords = Listed;
    return true;
  });
  for (const char* ID : {"Ready", "DevOff", "Unpaired", "NoDDI"})
    API->Arrive(ID, Phone(ID, "17.5", "21F79"));
  API->Arrive("Old", Phone("Old", "16.7", "20H19"));
  API->Arrive("Stranger", Phone("Stranger", "17.5", "21F79"));

  struct TCase {
    std::string ID;
    std::vector<std::string> Problems;
    std::string Refusal;
  };
  const TCase Cases[] = {
      {"Ready", {}, ""},
      {"DevOff",
       {"developer-mode"},
       "Turn on Developer Mode: Settings › Privacy & Security › Developer Mode"},
      {"Unpaired", {"not-paired"}, "Unlock the device and tap Trust"},
      {"NoDDI", {"ddi-services"}, ""},
      {"AirOnly", {}, ""},
      {"Old",
       {"ios16"},
       "devicectl cannot deploy to iOS 16 and older: update the device to iOS 17 or later, or "
       "install the app from Xcode's Devices and Simulators window"},
      {"Stranger",
       {"unknown-to-devicectl"},
       "Connect the device by cable, unlock it and tap Trust; xcrun devicectl list devices must "
       "list it"},
  };
  const auto All = Monitor.Readiness();
  ASSERT_EQ(All.size(), std::size(Cases));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.ID);
    const TDeviceReadiness Readiness = Monitor.ReadinessOf(Case.ID);
    EXPECT_EQ(ProblemIds(Readiness), Case.Problems);
    const auto Refusal = Readiness.DeployRefusal();
    EXPECT_EQ(Refusal ? Refusal->Fix : "", Case.Refusal);
  }
  // Known only to devicectl (over the network, say): still a device.
  EXPECT_FALSE(Monitor.ReadinessOf("AirOnly").Info);
  EXPECT_TRUE(Monitor.ReadinessOf("AirOnly").CoreDevice);
}

TEST_F(TMobileDeviceMonitorTest, WithoutDevicectlsListNothingIsSaidOfReadiness) {
  Monitor.SetCoreDeviceLister([](std::vector<TCoreDeviceRecord>&, std::string& AError) {
    AError = "devicectl cannot be started";
    return false;
  });
  API->Arrive("old", Phone("Old", "16.7", "20H19"));
  const TDeviceReadiness Readiness = Monitor.ReadinessOf("Old");
  EXPECT_FALSE(Readiness.CoreDeviceListed);
  EXPECT_EQ(Readiness.CoreDeviceError, "devicectl cannot be started");
  EXPECT_TRUE(Readiness.Problems().empty());
  EXPECT_FALSE(Readiness.DeployRefusal());
}
