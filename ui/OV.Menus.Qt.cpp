#include "OV.Menus.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace OV {

namespace {

constexpr const char* cSeparatorTitle = "-";

// In a Qt menu text "&" marks the keyboard accelerator; titles are shown as written.
QString ToMenuText(const std::string& ATitle) {
  return QString::fromStdString(ATitle).replace('&', "&&");
}

std::string FromMenuText(const QString& AText) {
  return QString(AText).replace("&&", "&").toStdString();
}

} // namespace

TPlatformMenuItem::TPlatformMenuItem(const std::string& ATitle, QMenu* AMenu) {
  if (ATitle == cSeparatorTitle) {
    FItem = AMenu->addSeparator();
    return;
  }
  FItem = AMenu->addAction(ToMenuText(ATitle));
  QObject::connect(FItem, &QAction::triggered, [this] { Execute(); });
}

TPlatformMenuItem::~TPlatformMenuItem() {
  Clear();
  // Deleting the action takes it out of every menu that shows it.
  delete FItem;
  delete FSubMenu;
}

QMenu* TPlatformMenuItem::EnsureSubMenu() {
  if (!FSubMenu) {
    FSubMenu = new QMenu;
    FItem->setMenu(FSubMenu);
  }
  return FSubMenu;
}

void TPlatformMenuItem::SetImage(const QIcon& AImage) {
  FItem->setIcon(AImage);
}

QIcon TPlatformMenuItem::Image() const {
  return FItem->icon();
}

std::string TPlatformMenuItem::Title() const {
  return IsSeparator() ? cSeparatorTitle : FromMenuText(FItem->text());
}

void TPlatformMenuItem::SetTitle(const std::string& AValue) {
  FItem->setText(ToMenuText(AValue));
}

bool TPlatformMenuItem::Visible() const {
  return FItem->isVisible();
}

void TPlatformMenuItem::SetVisible(bool AValue) {
  FItem->setVisible(AValue);
}

bool TPlatformMenuItem::IsSeparator() const {
  return FItem->isSeparator();
}

TPlatformMenu::TPlatformMenu() : FMenu(new QMenu) {
  QObject::connect(FMenu, &QMenu::aboutToShow, [this] { WillOpen(); });
  QObject::connect(FMenu, &QMenu::aboutToHide, [this] { DidClose(); });
}

TPlatformMenu::~TPlatformMenu() {
  FItems.clear();
  delete FMenu;
}

namespace {
#ifdef Q_OS_MACOS
constexpr bool cOpenMenuOnClick = false;
#else
constexpr bool cOpenMenuOnClick = true;
#endif
} // namespace

QPoint MenuOriginBeside(const QRect& AIcon, const QSize& AMenu, const QRect& AScreen) {
  const auto Clamp = [](int AValue, int ALow, int AHigh) {
    return std::max(ALow, std::min(AValue, AHigh));
  };
  const int Right = AScreen.left() + AScreen.width() - AMenu.width();
  const int Bottom = AScreen.top() + AScreen.height() - AMenu.height();
  const QPoint IconCentre = AIcon.center();
  const QPoint ScreenCentre = AScreen.center();
  // An icon at the top or the bottom edge sits on a horizontal panel, in a corner too; one only
  // at a side edge on a side panel. (An icon on a panel that the available area leaves out is
  // outside it: its distance is negative.)
  const int FromSide =
      std::min(AIcon.left() - AScreen.left(), AScreen.left() + AScreen.width() - 1 - AIcon.right());
  const int FromTopOrBottom =
      std::min(AIcon.top() - AScreen.top(), AScreen.top() + AScreen.height() - 1 - AIcon.bottom());
  const bool OnHorizontalPanel = FromTopOrBottom <= AIcon.height();
  if (!OnHorizontalPanel && FromSide <= AIcon.width()) {
    const int X =
        IconCentre.x() < ScreenCentre.x() ? AIcon.right() + 1 : AIcon.left() - AMenu.width();
    return {Clamp(X, AScreen.left(), Right), Clamp(AIcon.top(), AScreen.top(), Bottom)};
  }
  const int Y =
      IconCentre.y() < ScreenCentre.y() ? AIcon.bottom() + 1 : AIcon.top() - AMenu.height();
  return {Clamp(AIcon.left(), AScreen.left(), Right), Clamp(Y, AScreen.top(), Bottom)};
}

namespace {

class TMenuOffIconFilter : public QObject {
public:
  TMenuOffIconFilter(QMenu* AMenu, std::function<QRect()> AIconRect)
      : QObject(AMenu), FMenu(AMenu), FIconRect(std::move(AIconRect)) {}

  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // The menu has its size and place by now and is not on the screen yet, so moving it here
    // shows it in the right place at once.
    if (AWatched == FMenu && AEvent->type() == QEvent::Show)
      MoveOffIcon();
    return false;
  }

private:
  void MoveOffIcon() {
    const QRect Icon = FIconRect();
    if (Icon.isEmpty() || !FMenu->geometry().intersects(Icon))
      return;
    const QScreen* Screen = QGuiApplication::screenAt(Icon.center());
    if (!Screen)
      Screen = FMenu->screen();
    FMenu->move(MenuOriginBeside(Icon, FMenu->size(), Screen->availableGeometry()));
  }

  QMenu* FMenu;
  std::function<QRect()> FIconRect;
};

} // namespace

void KeepMenuOffIcon(QMenu* AMenu, std::function<QRect()> AIconRect) {
  AMenu->installEventFilter(new TMenuOffIconFilter(AMenu, std::move(AIconRect)));
}

TPlatformStatusItem::TPlatformStatusItem(TPlatformMenu* AMenu) : FStatusItem(new QSystemTrayIcon) {
  QMenu* Menu = AMenu->Menu();
  FStatusItem->setContextMenu(Menu);
  KeepMenuOffIcon(Menu, [Tray = FStatusItem] { return Tray->geometry(); });
  // On Linux trays a click on the icon opens the menu as well, not only the context click. A
  // Mac status item opens its menu on a click by itself, and would open it twice.
  if (cOpenMenuOnClick)
    QObject::connect(FStatusItem, &QSystemTrayIcon::activated,
                     [Menu](QSystemTrayIcon::ActivationReason AReason) {
                       if (AReason == QSystemTrayIcon::Trigger)
                         Menu->popup(QCursor::pos());
                     });
}

TPlatformStatusItem::~TPlatformStatusItem() {
  FStatusItem->hide();
  FStatusItem->setContextMenu(nullptr);
  delete FStatusItem;
}

void TPlatformStatusItem::SetImage(const QIcon& AImage) {
  FStatusItem->setIcon(AImage);
  // The tray shows nothing without a picture, so the item appears once it has one.
  FStatusItem->show();
}

void TPlatformStatusItem::SetTitle(const std::string& AValue) {
  FStatusItem->setToolTip(QString::fromStdString(AValue));
}

QRect TPlatformStatusItem::GetRect() const {
  return FStatusItem->geometry();
}

} // namespace OV
