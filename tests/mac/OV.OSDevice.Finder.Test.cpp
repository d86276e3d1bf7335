#include "OV.OSDevice.h"

#include "OV.OSLog.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace fs = std::filesystem;

namespace {

using TArgs = std::vector<std::string>;

class FinderRevealTest : public testing::Test {
protected:
  FinderRevealTest() {
    OV::TPlatformOSLog::SetMirror([this](const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FSystemLog += ALine + "\n";
    });
  }
  ~FinderRevealTest() override { OV::TPlatformOSLog::SetMirror(nullptr); }

  std::string SystemLog() {
    std::lock_guard Guard(FLock);
    return FSystemLog;
  }

  Tavro::Test::TTempHome FHome;
  Tavro::Test::TFakeTools FTools;
  Tavro::Test::TFakeTool& FOpen = FTools.Tool("/usr/bin/open");
  std::mutex FLock;
  std::string FSystemLog;
};

} // namespace

TEST_F(FinderRevealTest, EachFileIsOneArgumentAfterR) {
  const std::string Odd = "/Users/jane/My \"Quoted\" Builds/it's $(here)/Demo App.app";
  OV::TOSDevice::ShowFilesInFolder({Odd, "/Users/jane/a  b/Two.ipa"});
  ASSERT_EQ(FOpen.CallCount(), 1u);
  EXPECT_EQ(FOpen.Calls()[0].Args, (TArgs{"-R", Odd, "/Users/jane/a  b/Two.ipa"}));
}

// open would read a name that begins with "-" as one of its options.
TEST_F(FinderRevealTest, RelativeNamesAreMadeAbsolute) {
  const fs::path Previous = fs::current_path();
  fs::current_path(FHome.Path());
  OV::TOSDevice::ShowFilesInFolder({"-a.app", "./builds/../b.app"});
  fs::current_path(Previous);
  ASSERT_EQ(FOpen.CallCount(), 1u);
  EXPECT_EQ(FOpen.Calls()[0].Args,
            (TArgs{"-R", FHome.Path() + "/-a.app", FHome.Path() + "/b.app"}));
}

TEST_F(FinderRevealTest, NothingToRevealRunsNothing) {
  OV::TOSDevice::ShowFilesInFolder({});
  EXPECT_EQ(FOpen.CallCount(), 0u);
}

TEST_F(FinderRevealTest, AFailureGoesToTheSystemLogWithTheToolsReason) {
  FOpen.Answer("", 1, "The file /Users/jane/Gone.app does not exist.\n");
  OV::TOSDevice::ShowFilesInFolder({"/Users/jane/Gone.app"});
  EXPECT_NE(SystemLog().find("open -R failed with exit code: 1 - The file /Users/jane/Gone.app "
                             "does not exist."),
            std::string::npos)
      << SystemLog();
}
