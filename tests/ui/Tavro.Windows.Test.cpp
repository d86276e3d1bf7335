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
  // Empty for the wait window, which is titled with what it waits for.
  const char* Title;
};

// A window is titled with its name in title case; the two that show Tavro itself rather than a
// tool (its log and its settings) begin with the product's name.
const TWindowKind cWindows[] = {
    {"CertsProfiles", [] { return std::make_unique<TCertsProfilesView>(); },
     "Certificates And Profiles"},
    {"CreateInstall", [] { return std::make_unique<TCreateInstallView>(); }, "Create Installer"},
    {"Messages", [] { return std::make_unique<TMessagesView>(); }, "Tavro Messages"},
    {"Notarize", [] { return std::make_unique<TNotarizeView>(); }, "Notarize"},
    {"Options", [] { return std::make_unique<TOptionsView>(); }, "Tavro Options"},
    {"PAServers", [] { return std::make_unique<TPAServersView>(); }, "PAServers"},
    {"Wait", [] { return std::make_unique<TWaitView>(); }, ""},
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

TEST_P(WindowsTest, IsTitledWithItsNameInTitleCase) {
  if (std::string(GetParam().Title).empty())
    GTEST_SKIP();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  const QString Title = Window->windowTitle();
  EXPECT_EQ(Title, GetParam().Title);
  for (const QString& Word : Title.split(' '))
    EXPECT_TRUE(!Word.isEmpty() && Word.front().isUpper()) << Word.toStdString();
  EXPECT_FALSE(Title.endsWith('.')) << "a window is no command";
}

INSTANTIATE_TEST_SUITE_P(Every, WindowsTest, testing::ValuesIn(cWindows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
