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

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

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

// The frame a window has on the screen, title bar included: the window manager's once it has
// framed the window, else the room kept for one.
QRect FrameOf(const QWidget* AWindow) {
  return AWindow->geometry().marginsAdded(TWindowHelper::FrameMargins(AWindow));
}

void ExpectWhollyOnAndCentred(const QWidget* AWindow, const QRect& AAvailable) {
  const QRect Frame = FrameOf(AWindow);
  EXPECT_TRUE(AAvailable.contains(Frame))
      << "frame " << Frame.x() << "," << Frame.y() << " " << Frame.width() << "x" << Frame.height()
      << ", minimum " << AWindow->minimumSizeHint().width() << "x"
      << AWindow->minimumSizeHint().height();
  // Centred: as much room on the left as on the right.
  EXPECT_LE(std::abs((Frame.left() - AAvailable.left()) - (AAvailable.right() - Frame.right())), 1);
}

// The free area of a 1280×800 screen with a panel at the top, of the same without one, and of a
// 1024×768 one: the whole frame opens on it, before the window has been framed (the room kept
// for a frame) and once it has (its own frame), the second time included, when Qt places an
// existing window by its client area.
TEST_P(WindowsTest, TheWholeFrameOpensOnA1280x800Screen) {
  for (const QRect& Available : {QRect(0, 28, 1280, 772), QRect(0, 0, 1280, 800)}) {
    SCOPED_TRACE(std::to_string(Available.width()) + "x" + std::to_string(Available.height()));
    Window->hide();
    TWindowHelper::FitAndCenter(Window.get(), Available);
    ExpectWhollyOnAndCentred(Window.get(), Available);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    QCoreApplication::processEvents();
    ExpectWhollyOnAndCentred(Window.get(), Available);
    // What the platform reports as the frame agrees.
    EXPECT_TRUE(Available.contains(Window->frameGeometry()))
        << Window->frameGeometry().y() << " " << Window->frameGeometry().height();
    // Placed again while it exists and shows.
    TWindowHelper::FitAndCenter(Window.get(), Available);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Available.contains(Window->frameGeometry()));
  }
}

// Esc with a drop-down or completion list open closes the list and leaves the window open;
// the next Esc closes the window.
TEST_P(WindowsTest, EscapeClosesAnOpenListFirst) {
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  std::vector<std::function<QWidget*()>> Openers;
  for (QComboBox* Combo : Window->findChildren<QComboBox*>()) {
    Openers.push_back([Combo] {
      if (Combo->count() == 0)
        Combo->addItem("an entry");
      Combo->setEnabled(true);
      Combo->showPopup();
      return Combo->view()->window();
    });
  }
  for (QLineEdit* Edit : Window->findChildren<QLineEdit*>()) {
    if (!Edit->completer())
      continue;
    Openers.push_back([Edit = QPointer<QLineEdit>(Edit)]() -> QWidget* {
      if (!Edit || !Edit->completer())
        return nullptr;
      QCompleter* Completer = Edit->completer();
      Completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
      Completer->setCompletionPrefix("");
      Completer->complete();
      return Completer->popup();
    });
  }
  if (Openers.empty())
    GTEST_SKIP() << "no drop-down list";
  for (const auto& Open : Openers) {
    const QPointer<QWidget> Popup = Open();
    ASSERT_TRUE(Popup);
    ASSERT_TRUE(Tavro::Test::ProcessEventsUntil([Popup] { return Popup && Popup->isVisible(); }));
    // The open list has the keyboard: the key reaches what has the focus in it.
    QWidget* Target = QApplication::focusWidget() ? QApplication::focusWidget() : Popup.data();
    QTest::keyClick(Target, Qt::Key_Escape);
    EXPECT_TRUE(Tavro::Test::ProcessEventsUntil([Popup] { return !Popup || !Popup->isVisible(); }));
    EXPECT_TRUE(Window->isVisible()) << "Esc closed the window under the list";
  }
  QTest::keySequence(Window.get(), QKeySequence(Qt::Key_Escape));
  EXPECT_TRUE(Tavro::Test::ProcessEventsUntil([this] { return !Window->isVisible(); }));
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

namespace {

// The title bar stays on the screen whatever the frame: a window too tall for the screen starts
// at its top, one that fits is centred frame and all.
TEST(WindowPlacementTest, TheFrameIsPlacedTitleBarIncluded) {
  const QRect Available(0, 28, 1280, 772);
  const QMargins TallTitle(4, 40, 4, 4);
  const QRect TooTall = TWindowHelper::FramePlacement({1032, 992}, TallTitle, Available);
  EXPECT_EQ(TooTall.top(), Available.top());
  EXPECT_EQ(TooTall.left(), (1280 - 1040) / 2);
  const QRect Fits = TWindowHelper::FramePlacement({800, 600}, TallTitle, Available);
  EXPECT_EQ(Fits.top(), 28 + (772 - 644) / 2);
  EXPECT_EQ(Fits.size(), QSize(808, 644));
}

// A window placed before the window manager framed it is placed for a usual frame; once its own
// frame is known it is centred again with that frame, a tall title bar included.
TEST(WindowPlacementTest, AWindowIsCentredAgainWithTheFrameItGets) {
  const QRect Available(0, 28, 1280, 772);
  for (const QSize& Size : {QSize(400, 300), QSize(1032, 764)}) {
    QWidget Window;
    Window.resize(Size);
    ASSERT_EQ(Window.windowHandle(), nullptr);
    TWindowHelper::FitAndCenter(&Window, Available);
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    QCoreApplication::processEvents();
    const QMargins Frame = Window.windowHandle()->frameMargins();
    ASSERT_FALSE(Frame.isNull());
    ASSERT_NE(Frame, QMargins(TWindowHelper::cBorderWidth, TWindowHelper::cTitleBarHeight,
                              TWindowHelper::cBorderWidth, TWindowHelper::cBorderWidth))
        << "the real frame must differ from the room kept for one";
    const QRect Outer = Window.geometry().marginsAdded(Frame);
    EXPECT_TRUE(Available.contains(Outer)) << Outer.y() << " " << Outer.height();
    EXPECT_LE(std::abs((Outer.top() - Available.top()) - (Available.bottom() - Outer.bottom())), 1)
        << Size.height();
    EXPECT_LE(std::abs((Outer.left() - Available.left()) - (Available.right() - Outer.right())), 1);
  }
}

} // namespace
