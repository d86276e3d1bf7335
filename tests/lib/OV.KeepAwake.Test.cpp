#include "OV.KeepAwake.h"
#include "Tavro.Test.FakeCaffeinate.h"
#include "Tavro.Test.FakeTools.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace OV;

namespace {

using TArgs = std::vector<std::string>;

class KeepAwakeTest : public testing::Test {
protected:
  Tavro::Test::TFakeTools Tools;
  Tavro::Test::TFakeCaffeinate Caffeinate{Tools};
};

} // namespace

TEST_F(KeepAwakeTest, RunsCaffeinateForThisProcessWhileAJobHoldsIt) {
  {
    const TKeepAwake Awake;
    EXPECT_TRUE(TKeepAwake::IsHeld());
    EXPECT_TRUE(Caffeinate.AnyAlive());
    EXPECT_TRUE(Caffeinate.WaitForStarts(1));
  }
  // Stopped and waited for by the time the job's guard is gone.
  EXPECT_FALSE(TKeepAwake::IsHeld());
  EXPECT_FALSE(Caffeinate.AnyAlive());
  EXPECT_EQ(Caffeinate.Starts(), (std::vector<TArgs>{{"-i", "-w", std::to_string(::getpid())}}));
}

TEST_F(KeepAwakeTest, JobsAtTheSameTimeShareOneCaffeinateUntilTheLastEnds) {
  std::optional<TKeepAwake> First(std::in_place);
  {
    const TKeepAwake Second;
    EXPECT_EQ(TKeepAwake::HolderCount(), 2u);
  }
  EXPECT_TRUE(Caffeinate.AnyAlive());
  EXPECT_TRUE(Caffeinate.WaitForStarts(1));
  First.reset();
  EXPECT_FALSE(Caffeinate.AnyAlive());
  EXPECT_EQ(Caffeinate.Starts().size(), 1u);
  // The next job starts a new one.
  {
    const TKeepAwake Third;
    EXPECT_TRUE(Caffeinate.AnyAlive());
    EXPECT_TRUE(Caffeinate.WaitForStarts(2));
  }
  EXPECT_EQ(Caffeinate.Starts().size(), 2u);
  EXPECT_FALSE(Caffeinate.AnyAlive());
}

TEST_F(KeepAwakeTest, AJobThatThrowsLetsItGoToo) {
  try {
    const TKeepAwake Awake;
    EXPECT_TRUE(Caffeinate.AnyAlive());
    throw std::runtime_error("the job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(Caffeinate.AnyAlive());
}

TEST(KeepAwakeWithoutTool, AMissingCaffeinateLeavesTheJobAlone) {
  const Tavro::Test::TFakeTools Tools;
  {
    const TKeepAwake Awake;
    EXPECT_FALSE(TKeepAwake::IsHeld());
    EXPECT_EQ(TKeepAwake::HolderCount(), 1u);
  }
  EXPECT_EQ(TKeepAwake::HolderCount(), 0u);
}
