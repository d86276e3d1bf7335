#include "OV.Menus.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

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

TPlatformStatusItem::TPlatformStatusItem(TPlatformMenu* AMenu) : FStatusItem(new QSystemTrayIcon) {
  QMenu* Menu = AMenu->Menu();
  FStatusItem->setContextMenu(Menu);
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
