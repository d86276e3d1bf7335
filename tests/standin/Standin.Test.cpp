// The tool root of the stand-ins, as scripts/run hands it to the program.
#include "OV.RunProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class StandinTest : public testing::Test {
protected:
  void SetUp() override { setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1); }
  void TearDown() override { unsetenv(OV::cToolRootVariable); }
};

TEST_F(StandinTest, EveryAppleToolIsInstalled) {
  for (const char* Tool : OV::cAppleToolPaths) {
    const std::string Path = std::string(TAVRO_STANDIN_ROOT) + Tool;
    EXPECT_TRUE(fs::is_regular_file(Path)) << Path;
    EXPECT_EQ(::access(Path.c_str(), X_OK), 0) << Path;
  }
}

TEST_F(StandinTest, ToolsWithoutCounterpartSayNotAvailable) {
  for (const char* Tool : OV::cAppleToolPaths) {
    const fs::path Path(Tool);
    if (fs::read_symlink(TAVRO_STANDIN_ROOT + Path.string()).filename() !=
        "tavro_standin_unavailable")
      continue;
    std::string Output;
    EXPECT_EQ(OV::TRunProcessSync::Run(Tool, "--version", Output), 1) << Tool;
    EXPECT_EQ(Output, Path.filename().string() + " is not available on this platform\n");
  }
}

TEST_F(StandinTest, XcrunSubToolsAreNotAvailable) {
  std::string Output;
  EXPECT_EQ(OV::TRunProcessSync::Run("/usr/bin/xcrun", "notarytool --help", Output), 1);
  EXPECT_EQ(Output, "xcrun is not available on this platform\n");
}

TEST_F(StandinTest, PsIsTheSystemOne) {
  EXPECT_EQ(fs::read_symlink(std::string(TAVRO_STANDIN_ROOT) + "/bin/ps"), "/bin/ps");
  std::vector<std::string> Lines;
  bool Ended = false;
  std::mutex Lock;
  std::condition_variable Done;
  OV::TRunProcess Runner;
  Runner.SetOnProcessOutput([&](OV::TBaseRunProcess*, const std::string& ALine) {
    std::lock_guard Guard(Lock);
    Lines.push_back(ALine);
  });
  Runner.SetOnProcessTerminated([&](OV::TBaseRunProcess*, uint32_t) {
    std::lock_guard Guard(Lock);
    Ended = true;
    Done.notify_all();
  });
  Runner.SetCommandLine("/bin/ps -e -o command");
  ASSERT_TRUE(Runner.Run());
  std::unique_lock Guard(Lock);
  ASSERT_TRUE(Done.wait_for(Guard, std::chrono::seconds(60), [&] { return Ended; }));
  EXPECT_EQ(Runner.ExitCode(), 0u);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "COMMAND");
  // ps lists itself with the arguments it was given.
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "/bin/ps -e -o command"), Lines.end());
}

} // namespace
