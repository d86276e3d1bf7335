#include "OV.Menus.h"

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace OV;

namespace {

QStringList ActionTexts(const QMenu* AMenu) {
  QStringList Texts;
  for (const QAction* Action : AMenu->actions())
    Texts << (Action->isSeparator() ? QString("-") : Action->text());
  return Texts;
}

QIcon SomeIcon() {
  QPixmap Picture(16, 16);
  Picture.fill(Qt::red);
  return QIcon(Picture);
}

} // namespace

TEST(PlatformMenuTest, ItemsAppearInTheNativeMenuInOrder) {
  TPlatformMenu Menu;
  Menu.CreateItem("Start", SomeIcon(), {});
  Menu.CreateSeparator();
  Menu.CreateItem("View Certs & Profiles");
  ASSERT_EQ(Menu.Count(), 3);
  EXPECT_EQ(ActionTexts(Menu.Menu()), QStringList({"Start", "-", "View Certs && Profiles"}));
  EXPECT_TRUE(Menu.Item(1)->IsSeparator());
  EXPECT_EQ(Menu.Item(1)->Title(), "-");
  // An ampersand is shown as written, not taken as a keyboard accelerator.
  EXPECT_EQ(Menu.Item(2)->Title(), "View Certs & Profiles");
  EXPECT_FALSE(Menu.Item(0)->Image().isNull());
  EXPECT_TRUE(Menu.Item(2)->Image().isNull());
}

TEST(PlatformMenuTest, ChoosingAnItemRunsItsHandlerWithTheItemAsSender) {
  TPlatformMenu Menu;
  TPlatformMenuItem* Sender = nullptr;
  TPlatformMenuItem* Item = Menu.CreateItem("Options", [&](TPlatformMenuItem* A) { Sender = A; });
  Menu.CreateItem("No handler");
  Item->Action()->trigger();
  EXPECT_EQ(Sender, Item);
  Menu.Item(1)->Action()->trigger();
  EXPECT_EQ(Sender, Item);
}

TEST(PlatformMenuTest, OpeningAndClosingTheMenuAreReported) {
  TPlatformMenu Menu;
  int Opened = 0, Closed = 0;
  Menu.OnMenuOpen = [&](TPlatformMenu* A) { Opened += A == &Menu; };
  Menu.OnMenuClose = [&](TPlatformMenu* A) { Closed += A == &Menu; };
  Menu.CreateItem("Quit");
  Menu.Menu()->popup({0, 0});
  Menu.Menu()->hide();
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(Closed, 1);
}

TEST(PlatformMenuTest, TitleAndVisibilityReachTheNativeItem) {
  TPlatformMenu Menu;
  TPlatformMenuItem* Item = Menu.CreateItem("Start");
  Item->SetTitle("Stop");
  EXPECT_EQ(Item->Action()->text(), "Stop");
  EXPECT_TRUE(Item->Visible());
  Item->SetVisible(false);
  EXPECT_FALSE(Item->Action()->isVisible());
  EXPECT_FALSE(Item->Visible());
}

TEST(PlatformMenuItemTest, SubItemsAreNumberedAndRenumberedAfterDeletion) {
  TPlatformMenu Menu;
  TPlatformMenuItem* Parent = Menu.CreateItem("PAServers");
  EXPECT_EQ(Parent->SubMenu(), nullptr);
  for (const char* Title : {"a", "b", "c"})
    Parent->CreateSubItem(Title);
  Parent->CreateSeparator();
  ASSERT_NE(Parent->SubMenu(), nullptr);
  EXPECT_EQ(Parent->Action()->menu(), Parent->SubMenu());
  EXPECT_EQ(ActionTexts(Parent->SubMenu()), QStringList({"a", "b", "c", "-"}));
  for (int I = 0; I < Parent->Count(); ++I)
    EXPECT_EQ(Parent->SubItem(I)->Index(), I);

  Parent->DeleteSubItem(1);
  EXPECT_EQ(ActionTexts(Parent->SubMenu()), QStringList({"a", "c", "-"}));
  EXPECT_EQ(Parent->SubItem(1)->Title(), "c");
  EXPECT_EQ(Parent->SubItem(1)->Index(), 1);
  EXPECT_EQ(Parent->SubItem(2)->Index(), 2);

  for (int Outside : {-1, 3, 99})
    Parent->DeleteSubItem(Outside);
  EXPECT_EQ(Parent->Count(), 3);

  Parent->Clear();
  EXPECT_EQ(Parent->Count(), 0);
  EXPECT_TRUE(Parent->SubMenu()->actions().isEmpty());
}

TEST(PlatformMenuItemTest, SubItemHandlersGetTheirOwnItem) {
  TPlatformMenu Menu;
  TPlatformMenuItem* Parent = Menu.CreateItem("PAServers");
  int Chosen = -1;
  for (const char* Title : {"first", "second"})
    Parent->CreateSubItem(Title, [&](TPlatformMenuItem* A) { Chosen = A->Index(); });
  Parent->SubItem(1)->Action()->trigger();
  EXPECT_EQ(Chosen, 1);
}

TEST(PlatformStatusItemTest, TheStatusItemOpensTheMenuAndCarriesTheImage) {
  TPlatformMenu Menu;
  TPlatformStatusItem Status(&Menu);
  EXPECT_EQ(Status.StatusItem()->contextMenu(), Menu.Menu());
  Status.SetImage(SomeIcon());
  EXPECT_FALSE(Status.StatusItem()->icon().isNull());
  Status.SetTitle("Tavro");
  EXPECT_EQ(Status.StatusItem()->toolTip(), "Tavro");
}

TEST(PlatformStatusItemTest, TheMenuOpensBesideTheIconItBelongsTo) {
  const QRect Screen(0, 0, 1280, 800);
  const QSize Menu(184, 204);
  struct TCase {
    const char* Panel;
    QRect Icon;
    QRect Area;
    QPoint Expected;
  };
  for (const TCase& Case : {
           TCase{"top right", QRect(1257, 1, 22, 22), Screen, QPoint(1280 - 184, 23)},
           TCase{"top left", QRect(2, 1, 22, 22), Screen, QPoint(2, 23)},
           TCase{"top right corner", QRect(1258, 1, 22, 23), Screen, QPoint(1280 - 184, 24)},
           TCase{"bottom right", QRect(1250, 776, 22, 22), Screen, QPoint(1280 - 184, 776 - 204)},
           TCase{"left side", QRect(1, 400, 22, 22), Screen, QPoint(23, 400)},
           TCase{"right side, low", QRect(1257, 700, 22, 22), Screen,
                 QPoint(1257 - 184, 800 - 204)},
           // A top panel that the available area leaves out: the icon is above that area.
           TCase{"top panel outside the area", QRect(1257, 1, 22, 22), QRect(0, 24, 1280, 776),
                 QPoint(1280 - 184, 24)},
       }) {
    const QPoint Origin = MenuOriginBeside(Case.Icon, Menu, Case.Area);
    EXPECT_EQ(Origin, Case.Expected) << Case.Panel;
    EXPECT_FALSE(QRect(Origin, Menu).intersects(Case.Icon)) << Case.Panel;
    EXPECT_TRUE(Case.Area.contains(QRect(Origin, Menu))) << Case.Panel;
  }
}

TEST(PlatformStatusItemTest, AMenuOpenedOverTheIconIsMovedOffIt) {
  TPlatformMenu Menu;
  Menu.CreateItem("Options");
  Menu.CreateItem("Quit");
  QMenu* Native = Menu.Menu();
  const QRect Screen = Native->screen()->availableGeometry();
  const QRect Icon(Screen.right() - 30, Screen.top() + 1, 22, 22);
  KeepMenuOffIcon(Native, [Icon] { return Icon; });
  // Where a tray without menus of its own opens it: at the mouse, on the icon.
  Native->popup(Icon.center());
  ASSERT_TRUE(Native->isVisible());
  EXPECT_FALSE(Native->geometry().intersects(Icon))
      << Native->geometry().x() << "," << Native->geometry().y();
  EXPECT_EQ(Native->geometry().top(), Icon.bottom() + 1);
  Native->hide();
  // Elsewhere the menu stays where it was asked to open.
  const QPoint Away(Screen.left() + 100, Screen.top() + 200);
  Native->popup(Away);
  EXPECT_EQ(Native->pos(), Away);
  Native->hide();
}
