#include "OV.RunProcess.h"
#include "Tavro.Helpers.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.CertsProfiles.h"
#include "Tavro.View.CreateInstall.h"
#include "Tavro.View.Messages.h"
#include "Tavro.View.Notarize.h"
#include "Tavro.View.Options.h"
#include "Tavro.View.PAServers.h"
#include "Tavro.View.Wait.h"

#include <QKeySequence>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Tavro;

namespace {

struct TWindowKind {
  const char* Name;
  std::function<std::unique_ptr<QWidget>()> Create;
};

const TWindowKind cWindows[] = {
    {"CertsProfiles", [] { return std::make_unique<TCertsProfilesView>(); }},
    {"CreateInstall", [] { return std::make_unique<TCreateInstallView>(); }},
    {"Messages", [] { return std::make_unique<TMessagesView>(); }},
    {"Notarize", [] { return std::make_unique<TNotarizeView>(); }},
    {"Options", [] { return std::make_unique<TOptionsView>(); }},
    {"PAServers", [] { return std::make_unique<TPAServersView>(); }},
    {"Wait", [] { return std::make_unique<TWaitView>(); }},
};

// Every window, in a home of the test's own, with the stand-ins as Apple tools.
class WindowsTest : public ::testing::TestWithParam<TWindowKind> {
protected:
  void SetUp() override {
    setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
    TPAServersConfig::ResetCurrent();
    Window = GetParam().Create();
  }
  void TearDown() override {
    Window.reset();
    TPAServersConfig::ResetCurrent();
    unsetenv(OV::cToolRootVariable);
  }

  Tavro::Test::TTempHome Home;
  std::unique_ptr<QWidget> Window;
};

// The free area of a screen with a panel at the top, as on a 1280×800 or 1024×768 desktop.
TEST_P(WindowsTest, OpensWhollyOnSmallScreens) {
  for (const QRect& Available : {QRect(0, 28, 1280, 772), QRect(0, 28, 1024, 740)}) {
    SCOPED_TRACE(Available.width());
    TWindowHelper::FitAndCenter(Window.get(), Available);
    const QRect Frame(Window->pos(), Window->size() + QSize(2 * TWindowHelper::cBorderWidth,
                                                            TWindowHelper::cTitleBarHeight +
                                                                TWindowHelper::cBorderWidth));
    EXPECT_TRUE(Available.contains(Frame))
        << "frame " << Frame.x() << "," << Frame.y() << " " << Frame.width() << "x"
        << Frame.height() << ", minimum " << Window->minimumSizeHint().width() << "x"
        << Window->minimumSizeHint().height();
    // Centred: as much room on the left as on the right.
    EXPECT_LE(std::abs((Frame.left() - Available.left()) - (Available.right() - Frame.right())), 1);
  }
}

TEST_P(WindowsTest, ClosesWithEscapeAndTheCloseKeys) {
  // The wait window closes when its wait is over, not at the user's wish.
  if (std::string(GetParam().Name) == "Wait")
    GTEST_SKIP();
  for (const QKeySequence& Keys :
       {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
    SCOPED_TRACE(Keys.toString().toStdString());
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->activateWindow();
    QTest::keySequence(Window.get(), Keys);
    EXPECT_TRUE(Tavro::Test::ProcessEventsUntil([this] { return !Window->isVisible(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Every, WindowsTest, testing::ValuesIn(cWindows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
