#include "OV.UIHelper.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace OV;

struct TStyleCase {
  QColor Window;
  TUserInterfaceStyle Expected;
};

void PrintTo(const TStyleCase& ACase, std::ostream* AOut) {
  *AOut << "window " << ACase.Window.name().toStdString();
}

class UIHelperStyleTest : public ::testing::TestWithParam<TStyleCase> {
protected:
  void TearDown() override { QApplication::setPalette(QPalette()); }
};

TEST_P(UIHelperStyleTest, AppearanceFollowsTheLightnessOfTheWindowColour) {
  QPalette Palette = QApplication::palette();
  Palette.setColor(QPalette::Window, GetParam().Window);
  QApplication::setPalette(Palette);
  EXPECT_EQ(TUIHelper::GetUserInterfaceStyle(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, UIHelperStyleTest,
    ::testing::Values(TStyleCase{QColor(0x21, 0x21, 0x21), TUserInterfaceStyle::Dark},
                      TStyleCase{QColor(0x35, 0x35, 0x35), TUserInterfaceStyle::Dark},
                      TStyleCase{QColor(0xEF, 0xEF, 0xEF), TUserInterfaceStyle::Light},
                      TStyleCase{QColor(Qt::white), TUserInterfaceStyle::Light}),
    [](const auto& AInfo) { return "Window" + AInfo.param.Window.name().mid(1).toStdString(); });
