#include "OV.ElasticLayout.h"
#include "Tavro.Test.UI.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace OV;
using Tavro::Test::ProcessEventsUntil;

namespace {

// A row of fixed-size buttons in a box layout, inside a parent that leaves its size alone.
class ElasticLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    Parent.resize(800, 600);
    Row = new TLayout(&Parent);
    Row->setGeometry(0, 0, 500, 300);
    auto* Layout = new QHBoxLayout(Row);
    Layout->setContentsMargins(Padding);
    Layout->setSpacing(Spacing);
    for (const QSize Size : {QSize(80, 24), QSize(50, 30)}) {
      auto* Button = new QPushButton(Row);
      Button->setFixedSize(Size);
      Layout->addWidget(Button);
      Buttons.push_back(Button);
    }
    Parent.show();
  }

  // What the visible buttons need side by side, with the spacing between them and the padding.
  QSize Fitted() const {
    int Width = 0;
    int Height = 0;
    int Visible = 0;
    for (const QPushButton* Button : Buttons) {
      if (Button->isHidden())
        continue;
      Width += Button->width();
      Height = std::max(Height, Button->height());
      ++Visible;
    }
    Width += Spacing * std::max(0, Visible - 1);
    return {Width + Padding.left() + Padding.right(), Height + Padding.top() + Padding.bottom()};
  }

  const QMargins Padding{4, 5, 6, 7};
  const int Spacing = 3;
  QWidget Parent;
  TLayout* Row = nullptr;
  std::vector<QPushButton*> Buttons;
};

} // namespace

TEST_F(ElasticLayoutTest, AnElasticRowFitsItsVisibleChildrenAndFollowsThem) {
  EXPECT_EQ(Row->size(), QSize(500, 300));
  Row->SetIsElastic(true);
  EXPECT_TRUE(Row->IsElastic());
  EXPECT_EQ(Row->ElasticDimensions(), TElasticDimension::Width | TElasticDimension::Height);
  EXPECT_EQ(Row->size(), Fitted());

  const QSize Both = Row->size();
  Buttons[1]->hide();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Row->size() != Both; }));
  EXPECT_EQ(Row->size(), Fitted());

  Buttons[1]->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Row->size() == Both; }));
}

TEST_F(ElasticLayoutTest, NotElasticTheRowKeepsItsSize) {
  Row->SetIsElastic(true);
  Row->SetIsElastic(false);
  EXPECT_FALSE(Row->IsElastic());
  EXPECT_EQ(Row->ElasticDimensions(), TElasticDimensions());
  const QSize Before = Row->size();
  Buttons[0]->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(Row->size(), Before);
}

// A layout pinned to an edge takes the size along that edge from its parent.
TEST_F(ElasticLayoutTest, TheAlignmentDecidesWhichDimensionsFollow) {
  struct TCase {
    TAlignLayout Align;
    TElasticDimensions Dimensions;
    bool Width;
    bool Height;
  };
  const TElasticDimensions Both = TElasticDimension::Width | TElasticDimension::Height;
  const TCase Cases[] = {
      {TAlignLayout::None, Both, true, true},
      {TAlignLayout::Center, Both, true, true},
      {TAlignLayout::Top, Both, false, true},
      {TAlignLayout::Bottom, Both, false, true},
      {TAlignLayout::MostTop, Both, false, true},
      {TAlignLayout::MostBottom, Both, false, true},
      {TAlignLayout::Left, Both, true, false},
      {TAlignLayout::Right, Both, true, false},
      {TAlignLayout::MostLeft, Both, true, false},
      {TAlignLayout::MostRight, Both, true, false},
      {TAlignLayout::None, TElasticDimension::Width, true, false},
      {TAlignLayout::None, TElasticDimension::Height, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Align));
    Row->SetElasticDimensions({});
    Row->setMinimumSize(0, 0);
    Row->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Row->setGeometry(0, 0, 500, 300);
    Row->SetAlign(Case.Align);
    Row->SetElasticDimensions(Case.Dimensions);
    EXPECT_EQ(Row->width(), Case.Width ? Fitted().width() : 500);
    EXPECT_EQ(Row->height(), Case.Height ? Fitted().height() : 300);
  }
}

// Without a layout the children stay where they were put: the row covers them and its padding.
TEST(ElasticLayoutWithoutLayoutTest, TheRowCoversItsPlacedChildrenPlusPadding) {
  QWidget Parent;
  Parent.resize(800, 600);
  auto* Row = new TLayout(&Parent);
  Row->setGeometry(0, 0, 500, 300);
  Row->setContentsMargins(1, 2, 3, 4);
  auto* First = new QWidget(Row);
  First->setGeometry(10, 10, 30, 20);
  auto* Second = new QWidget(Row);
  Second->setGeometry(50, 5, 20, 20);
  auto* Hidden = new QWidget(Row);
  Hidden->setGeometry(0, 0, 400, 250);
  Hidden->hide();
  // A child that fills the row has no size of its own to fit around.
  auto* Filling = new TLayout(Row);
  Filling->SetAlign(TAlignLayout::Client);
  Filling->setGeometry(0, 0, 450, 280);
  Parent.show();

  Row->SetIsElastic(true);
  const QRect Covered = First->geometry().united(Second->geometry());
  EXPECT_EQ(Row->size(), Covered.marginsAdded(Row->contentsMargins()).size());

  Hidden->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Row->width() > Covered.width() + 4; }));
  EXPECT_EQ(Row->size(),
            Covered.united(Hidden->geometry()).marginsAdded(Row->contentsMargins()).size());
}
