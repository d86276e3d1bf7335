#include "OV.Connectivity.IPMonitor.h"
#include "OV.Menus.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Desktop.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.Main.h"

#include <QSystemTrayIcon>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;

namespace {

// When the desktop's tray answers for the first time: on the AskWithTray-th question (0: never).
struct TTrayCase {
  const char* Name;
  int AskWithTray;
  int Asked;
  std::vector<std::string> Notices;
};

void PrintTo(const TTrayCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

constexpr int cChecks = 4;

class DesktopTrayTest : public ::testing::TestWithParam<TTrayCase> {
protected:
  static void TearDownTestSuite() { OV::ReleaseIPMonitor(); }

  void SetUp() override {
    Tavro::Test::WriteFile(Home.Documents() + "/options.json",
                           "{\"port\":" + std::to_string(Port) + "}");
    TTavroConfig::ResetCurrent();
    TLogger::AddListener(Log);
  }
  void TearDown() override { TLogger::RemoveListener(Log); }

  Tavro::Test::TTempHome Home;
  const int Port = Tavro::Test::FreePort();
  std::shared_ptr<Tavro::Test::TLogRecorder> Log = std::make_shared<Tavro::Test::TLogRecorder>();
};

} // namespace

// The seam stands for the desktop: it answers "no tray" until the case's question, then "tray".
// The checks come one millisecond apart, and the desktop is asked at most cChecks times after
// the start.
TEST_P(DesktopTrayTest, TheMenuComesWhenTheTrayDoesAndTheServiceRunsThroughout) {
  const TTrayCase& Case = GetParam();
  int Asked = 0;
  std::vector<std::string> Notices;
  {
    TDesktop Desktop(
        [&] {
          ++Asked;
          return Case.AskWithTray > 0 && Asked >= Case.AskWithTray;
        },
        [&](const std::string& AText) { Notices.push_back(AText); }, std::chrono::milliseconds(1),
        std::chrono::milliseconds(cChecks));
    ASSERT_TRUE(Desktop.Start());
    const std::shared_ptr<TCore> Core = Desktop.Core();
    ASSERT_NE(Core, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Desktop.IsWatchingForTray(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Core->GetIsActive(); }));

    EXPECT_EQ(Asked, Case.Asked);
    EXPECT_EQ(Notices, Case.Notices);
    // One service from start to end: the main view took over the core that was serving.
    EXPECT_EQ(Desktop.Core(), Core);
    EXPECT_EQ(Core->GetPort(), Port);
    const auto Lines = Log->Lines();
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                         "Server is now: Active on Port: " + std::to_string(Port)),
              1);
    if (Case.AskWithTray == 0) {
      EXPECT_EQ(Desktop.View(), nullptr);
    } else {
      ASSERT_NE(Desktop.View(), nullptr);
      EXPECT_EQ(Desktop.View()->SharedCore(), Core);
      const QSystemTrayIcon* Tray = Desktop.View()->StatusItem()->StatusItem();
      EXPECT_TRUE(Tray->isVisible());
      EXPECT_EQ(Tray->contextMenu(), Desktop.View()->Menu()->Menu());
      // The menu works on the service it took over.
      Desktop.View()->Menu()->Item(0)->Action()->trigger();
      EXPECT_FALSE(Core->GetIsActive());
      EXPECT_EQ(Desktop.View()->Menu()->Item(0)->Title(), "Start");
    }
  }
  // Gone with the desktop: the listener no longer answers.
  httplib::Client Client("127.0.0.1", Port);
  EXPECT_FALSE(Client.Get("/ping"));
}

INSTANTIATE_TEST_SUITE_P(
    Trays, DesktopTrayTest,
    ::testing::Values(TTrayCase{"TrayAtStart", 1, 1, {}},
                      TTrayCase{"TrayOnTheSecondCheck",
                                3,
                                3,
                                {TDesktop::cNoTrayNotice, TDesktop::cTrayAppearedNotice}},
                      TTrayCase{"NoTrayInTime",
                                0,
                                1 + cChecks,
                                {TDesktop::cNoTrayNotice, TDesktop::cNoTrayInTimeNotice}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });
