#include "OV.OSDevice.h"

#include "OV.OSLog.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

using TArgs = std::vector<std::string>;

// The file manager's ShowItems call as dbus-send is given it, for the items AUris.
TArgs ShowItemsCall(const std::string& AUris) {
  return {"--session",
          "--print-reply",
          "--reply-timeout=3000",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + AUris,
          "string:"};
}

class FreeDesktopRevealTest : public testing::Test {
protected:
  FreeDesktopRevealTest() {
    OV::TPlatformOSLog::SetMirror([this](const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FSystemLog += ALine + "\n";
    });
  }
  ~FreeDesktopRevealTest() override { OV::TPlatformOSLog::SetMirror(nullptr); }

  std::string SystemLog() {
    std::lock_guard Guard(FLock);
    return FSystemLog;
  }

  // The opener is started detached: its calls are counted once they have answered.
  bool WaitForOpenerCalls(size_t ACount) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FOpener.FinishedCallCount() < ACount && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FOpener.FinishedCallCount() >= ACount;
  }

  Tavro::Test::TTempHome FHome;
  Tavro::Test::TFakeTools FTools;
  Tavro::Test::TFakeTool& FDBusSend = FTools.Tool("/usr/bin/dbus-send");
  Tavro::Test::TFakeTool& FOpener = FTools.Program("xdg-open");
  Tavro::Test::TScopedEnv FOpenerOnPath{"PATH", FTools.BinFolder() + ":/usr/bin:/bin"};
  std::mutex FLock;
  std::string FSystemLog;
};

} // namespace

// A comma would end an item of dbus-send's array, a space or a quote would change nothing but
// must reach the file manager as the file URI spells them.
TEST_F(FreeDesktopRevealTest, TheFileManagerGetsOneEncodedUriPerFile) {
  OV::TOSDevice::ShowFilesInFolder({"/home/jane/a,b/My \"Demo\" App.app", "/home/jane/Two.ipa"});
  ASSERT_EQ(FDBusSend.CallCount(), 1u);
  EXPECT_EQ(FDBusSend.Calls()[0].Args,
            ShowItemsCall("file:///home/jane/a%2Cb/My%20%22Demo%22%20App.app,"
                          "file:///home/jane/Two.ipa"));
  EXPECT_EQ(FOpener.CallCount(), 0u);
}

TEST_F(FreeDesktopRevealTest, RelativeNamesAndTrailingSlashesNameTheFileItself) {
  const fs::path Previous = fs::current_path();
  fs::current_path(FHome.Path());
  OV::TOSDevice::ShowFilesInFolder({"-a.app", "./builds/../b.app/"});
  fs::current_path(Previous);
  ASSERT_EQ(FDBusSend.CallCount(), 1u);
  EXPECT_EQ(FDBusSend.Calls()[0].Args,
            ShowItemsCall("file://" + FHome.Path() + "/-a.app,file://" + FHome.Path() + "/b.app"));
}

// Without a file manager on the session bus, each folder is opened once, and why the file
// manager could not be asked goes to the system log.
TEST_F(FreeDesktopRevealTest, WithoutAFileManagerEachFolderIsOpened) {
  FDBusSend.Answer("", 1,
                   "Error org.freedesktop.DBus.Error.ServiceUnknown: The name "
                   "org.freedesktop.FileManager1 was not provided by any .service files\n");
  OV::TOSDevice::ShowFilesInFolder(
      {"/home/jane/builds/One.app", "/home/jane/builds/Two.ipa", "/home/jane/other/Three.app"});
  ASSERT_TRUE(WaitForOpenerCalls(2));
  std::vector<TArgs> Opened;
  for (const auto& Call : FOpener.Calls())
    Opened.push_back(Call.Args);
  // Each start is its own process: they may record their calls in either order.
  std::sort(Opened.begin(), Opened.end());
  EXPECT_EQ(Opened, (std::vector<TArgs>{{"/home/jane/builds"}, {"/home/jane/other"}}));
  EXPECT_NE(SystemLog().find("dbus-send failed with exit code: 1 - Error "
                             "org.freedesktop.DBus.Error.ServiceUnknown"),
            std::string::npos)
      << SystemLog();
}

// Where dbus-send itself is missing (a host without the bus's tools), the folder still opens.
TEST_F(FreeDesktopRevealTest, WithoutDBusSendTheFolderIsOpened) {
  fs::remove(FDBusSend.File());
  OV::TOSDevice::ShowFilesInFolder({"/home/jane/builds/One.app"});
  ASSERT_TRUE(WaitForOpenerCalls(1));
  EXPECT_EQ(FOpener.Calls()[0].Args, (TArgs{"/home/jane/builds"}));
}
