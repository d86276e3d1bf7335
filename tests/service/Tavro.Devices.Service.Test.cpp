// The running service and the devices commands with scripted devices: the device daemon
// stand-in speaks usbmuxd to the real libimobiledevice, and a fake devicectl answers as Xcode's
// does for iOS 17 and later.
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "OV.RunProcess.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Program.h"
#include "Tavro.Test.Usbmuxd.h"
#include "Tavro.Test.Xcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using OV::TDeviceLeg;
using OV::TJSON;
using Tavro::Test::TFakeAnswer;
using Tavro::Test::TProgram;
using Tavro::Test::TScopedEnv;
using Tavro::Test::TScriptedDevice;

namespace {

// Locked, by cable.
const std::string cLocked = "00008110-000A1B2C3D4E5F60";
// Unlocked, over Wi-Fi alone, Developer Mode off.
const std::string cAir = "00008120-001C2D3E4F506172";
// On both legs; its lock state cannot be read; not paired.
const std::string cBoth = "00008101-000E1F2A3B4C5D6E";
// iOS 16, by cable: devicectl does not know it.
const std::string cOld = "00008030-001A2B3C4D5E6F70";

TScriptedDevice Device(const std::string& AUDID, const std::string& AName,
                       const std::string& AVersion, const std::string& ABuild) {
  return {AUDID,
          {{"DeviceName", AName},
           {"ProductVersion", AVersion},
           {"BuildVersion", ABuild},
           {"HardwareModel", "D63AP"}}};
}

std::string CoreDevice(const std::string& AUDID, const std::string& AName,
                       const std::string& AVersion, const std::string& APairing,
                       const std::string& ATransport, const std::string& ADeveloperMode) {
  return R"({"capabilities":[],"connectionProperties":{"authenticationType":"manualPairing",)"
         R"("isMobileDeviceOnly":false,"pairingState":")" +
         APairing + R"(","transportType":")" + ATransport +
         R"(","tunnelState":"disconnected"},"deviceProperties":{"bootedFromSnapshot":true,)"
         R"("ddiServicesAvailable":false,"developerModeStatus":")" +
         ADeveloperMode + R"(","name":")" + AName + R"(","osVersionNumber":")" + AVersion +
         R"("},"hardwareProperties":{"platform":"iOS","udid":")" + AUDID +
         R"("},"identifier":"5B2A3C4D-0000-4000-8000-)" + AUDID.substr(AUDID.size() - 12) + R"("})";
}

std::string LockState(bool APasscodeRequired) {
  return std::string(R"({"info":{"commandType":"devicectl.device.info.lockState",)") +
         R"("outcome":"success","version":"397.24"},"result":{"passcodeRequired":)" +
         (APasscodeRequired ? "true" : "false") + R"(,"unlockedSinceBoot":true}})";
}

class TDevicesServiceTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Daemon.Attach(Device(cLocked, "Jane's iPhone", "17.5", "21F79"), TDeviceLeg::USB));
    if (!Daemon.Attach(Device(cAir, "Test iPad", "18.1", "22B83"), TDeviceLeg::Network))
      GTEST_SKIP() << "no loopback address of its own for a device on the network";
    ASSERT_TRUE(Daemon.Attach(Device(cBoth, "Spare", "17.4", "21E219"), TDeviceLeg::USB));
    ASSERT_TRUE(Daemon.Attach(Device(cBoth, "Spare", "17.4", "21E219"), TDeviceLeg::Network));
    ASSERT_TRUE(Daemon.Attach(Device(cOld, "Old iPhone", "16.7", "20H19"), TDeviceLeg::USB));
    fs::create_directories(SupportRoot);
    XcodeSelect.Answer(Developer + "\n");
    Xcrun.When("devicectl list devices --json-output *")
        .Answer(
            {.Files = {
                 {.Arg = -1,
                  .Content =
                      R"({"info":{"outcome":"success"},"result":{"devices":[)" +
                      CoreDevice(cLocked, "Jane's iPhone", "17.5", "paired", "wired", "enabled") +
                      "," +
                      CoreDevice(cAir, "Test iPad", "18.1", "paired", "localNetwork", "disabled") +
                      "," + CoreDevice(cBoth, "Spare", "17.4", "unpaired", "wired", "enabled") +
                      "]}}"}}});
    Xcrun.When("devicectl device info lockState --device " + cLocked + " --json-output *")
        .Answer({.Files = {{.Arg = -1, .Content = LockState(true)}}});
    Xcrun.When("devicectl device info lockState --device " + cAir + " --json-output *")
        .Answer({.Files = {{.Arg = -1, .Content = LockState(false)}}});
    Xcrun.When("devicectl device info lockState --device " + cBoth + " --json-output *")
        .Answer(TFakeAnswer{.StdErr =
                                "ERROR: The device is not connected. (com.apple.dt.CoreDeviceError "
                                "error 1011 (0x3F3))\n",
                            .ExitCode = 1});
    Xcrun.When("devicectl device info lockState --device " + cOld + " --json-output *")
        .Answer(TFakeAnswer{.StdErr = "ERROR: The specified device was not found. "
                                      "(com.apple.dt.CoreDeviceError error 1000 (0x3E8))\n",
                            .ExitCode = 1});
    Xcrun.When("devicectl device install app *")
        .Answer("App installed:\n• bundleID: com.example.app\n• installationURL: "
                "file:///private/var/containers/Bundle/Application/95A7/Project.app/\n");
  }

  // The service on a free port, once it watches the device daemon.
  std::unique_ptr<TProgram> StartService() {
    Tavro::Test::WriteOwnerOnlyFile(Home.Path() + "/Public/tavro/options.json",
                                    "{\"port\":" + std::to_string(Port) + "}");
    auto Program = std::make_unique<TProgram>(std::vector<std::string>{"--headless"});
    EXPECT_TRUE(
        Program->WaitForLine("DEBUG: Server is now: Active on Port: " + std::to_string(Port)));
    return Program;
  }

  // /system/devices, by identifier, once it lists ACount devices.
  std::map<std::string, TJSON> DevicesOnceListed(httplib::Client& AClient, size_t ACount) {
    std::map<std::string, TJSON> Devices;
    for (int I = 0; I < 200 && Devices.size() != ACount; ++I) {
      if (I > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Devices.clear();
      const TJSON Answer = Tavro::Test::GetJSON(AClient, "/system/devices");
      for (const TJSON& Device : Answer.at("Results"))
        Devices[Device.at("DeviceID").get<std::string>()] = Device;
    }
    return Devices;
  }

  // The devices command's output.
  std::string RunCommand(const std::vector<std::string>& AArguments, int& AExitCode) {
    std::string Params;
    for (const std::string& Argument : AArguments)
      Params += (Params.empty() ? "" : " ") + Argument;
    std::string Output;
    AExitCode = OV::TRunProcessSync::Run(TAVRO_EXECUTABLE, Params, Output);
    return Output;
  }

  Tavro::Test::TTempHome Home;
  Tavro::Test::TUsbmuxdStandin Daemon;
  TScopedEnv Socket{"USBMUXD_SOCKET_ADDRESS", Daemon.SocketAddress()};
  std::string SupportRoot = Home.Path() + "/DeviceSupport";
  TScopedEnv Support{"TAVRO_DEVICE_SUPPORT_ROOT", SupportRoot};
  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeTool& XcodeSelect = Tools.Tool("/usr/bin/xcode-select");
  Tavro::Test::TFakeTool& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Tavro::Test::TFakeTool& Codesign = Tools.Tool("/usr/bin/codesign");
  std::string Developer = Home.Path() + "/Applications/Xcode.app/Contents/Developer";
  int Port = Tavro::Test::FreePort();
};

// Waits (at most a generous guard time) for a line of standard error that holds AText.
bool HasLineWith(TProgram& AProgram, const std::string& AText) {
  for (int I = 0; I < 400; ++I) {
    const auto Lines = AProgram.Lines();
    if (std::any_of(Lines.begin(), Lines.end(),
                    [&](const std::string& A) { return A.find(AText) != std::string::npos; }))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::vector<std::string> InstallCalls(Tavro::Test::TFakeTool& AXcrun) {
  std::vector<std::string> Devices;
  for (const auto& Call : AXcrun.Calls())
    if (Call.Args.size() > 5 && Call.Args[1] == "device" && Call.Args[2] == "install")
      Devices.push_back(Call.Args[5]);
  return Devices;
}

} // namespace

TEST_F(TDevicesServiceTest, DevicesOfEveryLegAreListedOnceWithTheirLockState) {
  const auto Program = StartService();
  httplib::Client Client("127.0.0.1", Port);
  auto Devices = DevicesOnceListed(Client, 4);
  ASSERT_EQ(Devices.size(), 4u) << testing::PrintToString(Program->Lines());
  // The answer keeps its form: five members in their order.
  EXPECT_EQ(Devices.at(cLocked).dump(), TJSON({{"DeviceID", cLocked},
                                               {"DeviceName", "Jane's iPhone"},
                                               {"DeviceProductVersion", "17.5"},
                                               {"DeviceBuildVersion", "21F79"},
                                               {"DeviceIsLocked", "Locked"}})
                                            .dump());
  EXPECT_EQ(Devices.at(cAir).at("DeviceName"), "Test iPad");
  EXPECT_EQ(Devices.at(cAir).at("DeviceIsLocked"), "Unlocked");
  EXPECT_EQ(Devices.at(cBoth).at("DeviceIsLocked"), "Unknown");
  // iOS 16 is asked by its disk image, which this Mac lacks; devicectl is not asked.
  EXPECT_EQ(Devices.at(cOld).at("DeviceIsLocked"), "Unknown");
  for (const auto& Call : Xcrun.Calls())
    EXPECT_EQ(std::find(Call.Args.begin(), Call.Args.end(), cOld), Call.Args.end());
  // Why a lock state is unknown is in the log.
  EXPECT_TRUE(HasLineWith(
      *Program,
      "Lock state of " + cBoth +
          " (iOS 17.4) unknown: devicectl failed with exit code 1: The device is not connected. "
          "(com.apple.dt.CoreDeviceError error 1011 (0x3F3))"));

  // Its Wi-Fi leg keeps a device that loses its cable; the last leg takes it away.
  Daemon.Detach(cBoth, TDeviceLeg::USB);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(DevicesOnceListed(Client, 4).count(cBoth), 1u);
  Daemon.Detach(cBoth, TDeviceLeg::Network);
  Devices = DevicesOnceListed(Client, 3);
  EXPECT_EQ(Devices.size(), 3u);
  EXPECT_EQ(Devices.count(cBoth), 0u);
}

TEST_F(TDevicesServiceTest, ADeployDevicectlWouldRefuseIsRefusedFirstWithTheReason) {
  fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                     Tools.Root() + "/usr/bin/security");
  const std::string Scratch = Home.Path() + "/PAServer/scratch-dir/dev-MyMac";
  Tavro::Test::MakeBundle(Scratch + "/Project.app", Tavro::Test::TBundleFixture());
  const auto Program = StartService();
  httplib::Client Client("127.0.0.1", Port);
  ASSERT_EQ(DevicesOnceListed(Client, 4).size(), 4u);
  const auto Deploy = [&](const std::string& ADevice) {
    return Tavro::Test::PostJSON(Client, "/xcode/deployios",
                                 TJSON({{"user", "dev"},
                                        {"profile", "MyMac"},
                                        {"filename", "Project.app"},
                                        {"deviceid", "iPhone_" + ADevice},
                                        {"buildkind", 2}})
                                     .dump());
  };
  struct TCase {
    std::string Device;
    std::string Reason;
  };
  const TCase Cases[] = {
      {cAir, "Developer Mode is off. Turn on Developer Mode: Settings › Privacy & Security › "
             "Developer Mode"},
      {cBoth, "The device is not paired with this Mac. Unlock the device and tap Trust"},
      {cOld, "iOS 16.7: devicectl does not know the device. devicectl cannot deploy to iOS 16 "
             "and older: update the device to iOS 17 or later, or install the app from Xcode's "
             "Devices and Simulators window"},
      {"00008140-0000000000000000",
       "devicectl does not know the device. Connect the device by cable, unlock it and tap "
       "Trust; xcrun devicectl list devices must list it"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Device);
    const std::string Message = "Deploy to " + Case.Device + " refused: " + Case.Reason;
    EXPECT_EQ(Deploy(Case.Device), TJSON({{"StatusCode", 906}, {"StatusText", Message}}));
    EXPECT_TRUE(HasLineWith(*Program, "InstallIOS failed:\\r\\n" + Message));
  }
  // Installing and launching refuses the same way, and says so in the log.
  EXPECT_EQ(Tavro::Test::PostJSON(Client, "/xcode/notifylaunch",
                                  TJSON({{"user", "dev"},
                                         {"profile", "MyMac"},
                                         {"filename", "Project.app"},
                                         {"deviceid", cAir}})
                                      .dump()),
            TJSON({{"StatusCode", 0}, {"StatusText", ""}}));
  EXPECT_TRUE(HasLineWith(*Program, "NotifyLaunch refused: Deploy to " + cAir +
                                        " refused: Developer Mode is off. Turn on Developer "
                                        "Mode: Settings › Privacy & Security › Developer Mode"));
  EXPECT_EQ(InstallCalls(Xcrun), std::vector<std::string>{});
  // A ready device is deployed to.
  EXPECT_EQ(Deploy(cLocked),
            TJSON({{"StatusCode", 0},
                   {"StatusText", "Successfully installed: " + Scratch + "/Project.app"}}));
  EXPECT_EQ(InstallCalls(Xcrun), std::vector<std::string>{cLocked});
}

TEST_F(TDevicesServiceTest, TheDevicesCommandAndTheDoctorShowReadinessAndTheFixes) {
  int ExitCode = -1;
  const TJSON Document = TJSON::parse(RunCommand({"devices", "--json"}, ExitCode));
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Document.at("format"), 1);
  EXPECT_EQ(Document.at("daemonReachable"), true);
  EXPECT_EQ(Document.at("devicectl"), TJSON({{"listed", true}, {"error", ""}}));
  std::map<std::string, TJSON> Devices;
  for (const TJSON& Device : Document.at("devices"))
    Devices[Device.at("udid").get<std::string>()] = Device;
  ASSERT_EQ(Devices.size(), 4u) << Document.dump(2);
  struct TCase {
    std::string UDID, Connection, LockState;
    std::vector<std::string> Problems;
  };
  const TCase Cases[] = {
      {cLocked, "usb", "Locked", {"ddi-services"}},
      {cAir, "network", "Unlocked", {"developer-mode", "ddi-services"}},
      {cBoth, "usb+network", "Unknown", {"not-paired", "ddi-services"}},
      {cOld, "usb", "Unknown", {"ios16"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.UDID);
    const TJSON& Device = Devices.at(Case.UDID);
    EXPECT_EQ(Device.at("connection"), Case.Connection);
    EXPECT_EQ(Device.at("lockState"), Case.LockState);
    std::vector<std::string> Problems;
    for (const TJSON& Problem : Device.at("problems"))
      Problems.push_back(Problem.at("id"));
    EXPECT_EQ(Problems, Case.Problems);
  }
  EXPECT_EQ(Devices.at(cAir).at("coreDevice").at("transportType"), "localNetwork");
  EXPECT_EQ(Devices.at(cAir).at("coreDevice").at("developerModeStatus"), "disabled");
  EXPECT_TRUE(Devices.at(cOld).at("coreDevice").is_null());
  EXPECT_EQ(Devices.at(cOld).at("name"), "Old iPhone");

  const std::string Table = RunCommand({"devices"}, ExitCode);
  EXPECT_EQ(ExitCode, 0);
  EXPECT_NE(Table.find("UDID"), std::string::npos) << Table;
  EXPECT_NE(Table.find(cAir + ": Developer Mode is off\n        fix: Turn on Developer Mode: "
                              "Settings › Privacy & Security › Developer Mode\n"),
            std::string::npos)
      << Table;

  const TJSON Doctor = TJSON::parse(RunCommand({"doctor", "--json"}, ExitCode));
  std::map<std::string, TJSON> Checks;
  for (const TJSON& Check : Doctor.at("checks"))
    Checks[Check.at("id").get<std::string>()] = Check;
  EXPECT_EQ(Checks.at("devicectl").at("detail"), "4 devices");
  EXPECT_EQ(Checks.at("device-developer-mode").at("status"), "warning");
  EXPECT_EQ(Checks.at("device-developer-mode").at("detail"), cAir);
  EXPECT_EQ(Checks.at("device-developer-mode").at("fix"),
            "Turn on Developer Mode: Settings › Privacy & Security › Developer Mode.");
  EXPECT_EQ(Checks.at("device-pairing").at("detail"), cBoth);
  EXPECT_EQ(Checks.at("device-pairing").at("fix"), "Unlock the device and tap Trust.");
  EXPECT_EQ(Checks.at("device-ios16").at("detail"), cOld);
  EXPECT_EQ(Checks.at("device-unknown").at("status"), "ok");
  EXPECT_EQ(Checks.at("device-daemon").at("detail"),
            "reachable, 4 devices: " + cLocked + ", " + cAir + ", " + cBoth + ", " + cOld);
}
