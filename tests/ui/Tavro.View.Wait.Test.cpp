#include "Tavro.Helpers.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.Wait.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace Tavro;

namespace {

void UseWindowColour(const QColor& AColour) {
  QPalette Palette = QApplication::palette();
  Palette.setColor(QPalette::Window, AColour);
  QApplication::setPalette(Palette);
}

class WaitViewTest : public ::testing::Test {
protected:
  void TearDown() override { QApplication::setPalette(QPalette()); }
  TWaitView View;
};

} // namespace

TEST_F(WaitViewTest, ShowWaitTakesTheAppearanceAnewEveryTime) {
  UseWindowColour(QColor(0x30, 0x30, 0x30));
  View.ShowWait("Archiving\u2026");
  EXPECT_EQ(View.FillColor(), QColor(0x21, 0x21, 0x21));
  EXPECT_EQ(View.FillColor().alpha(), 255);
  View.hide();

  UseWindowColour(QColor(0xF0, 0xF0, 0xF0));
  View.ShowWait("Archiving\u2026");
  EXPECT_EQ(View.FillColor(), QColor(Qt::white));
}

TEST_F(WaitViewTest, ShowWaitShowsTheCaptionAndRunsTheIndicatorWithoutBlocking) {
  View.ShowWait("Archiving\u2026");
  EXPECT_TRUE(View.isVisible());
  EXPECT_FALSE(View.isModal());
  EXPECT_EQ(View.windowTitle(), "Archiving\u2026");
  EXPECT_EQ(View.size(), QSize(293, 97));
  EXPECT_TRUE(View.WaitAni()->isVisible());
  EXPECT_TRUE(View.WaitAni()->IsAnimating());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "wait"));
}

TEST_F(WaitViewTest, HidingTheWindowHidesAndStopsTheIndicator) {
  View.ShowWait("Archiving\u2026");
  View.hide();
  EXPECT_FALSE(View.WaitAni()->isVisibleTo(&View));
  EXPECT_FALSE(View.WaitAni()->isEnabled());
  EXPECT_FALSE(View.WaitAni()->IsAnimating());
}

TEST(AniHelperTest, DisplaySetsRunningAndVisibilityTogether) {
  QWidget Window;
  auto* Indicator = new TActivityIndicator(&Window);
  Window.show();
  TAniHelper::Display(Indicator, true);
  EXPECT_TRUE(Indicator->isEnabled());
  EXPECT_TRUE(Indicator->isVisible());
  EXPECT_TRUE(Indicator->IsAnimating());
  TAniHelper::Display(Indicator, false);
  EXPECT_FALSE(Indicator->isEnabled());
  EXPECT_FALSE(Indicator->isVisible());
  EXPECT_FALSE(Indicator->IsAnimating());
}

TEST(WaitViewPublishTest, ThePublishedWindowIsForgottenWhenItIsDestroyed) {
  {
    TWaitView View;
    SetWaitView(&View);
    EXPECT_EQ(WaitView(), &View);
  }
  EXPECT_EQ(WaitView(), nullptr);
}
