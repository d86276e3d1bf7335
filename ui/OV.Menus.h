#pragma once

#include <QIcon>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace OV {

class TPlatformMenu;
class TPlatformMenuItem;

using TMenuItemEvent = std::function<void(TPlatformMenuItem* ASender)>;
using TMenuEvent = std::function<void(TPlatformMenu* ASender)>;

// One entry of a native menu; "-" as title makes a separator. Sub-items hang in a sub-menu that
// is made on first use.
class TPlatformMenuItem {
public:
  TPlatformMenuItem(const std::string& ATitle, QMenu* AMenu);
  ~TPlatformMenuItem();
  TPlatformMenuItem(const TPlatformMenuItem&) = delete;
  TPlatformMenuItem& operator=(const TPlatformMenuItem&) = delete;

  TPlatformMenuItem* CreateSubItem(const std::string& ATitle,
                                   const TMenuItemEvent& AExecuteHandler = {});
  TPlatformMenuItem* CreateSeparator();
  // Frees the sub-item at AIndex and renumbers the rest; an index out of range does nothing.
  void DeleteSubItem(int AIndex);
  void Clear();
  int Count() const { return static_cast<int>(FSubItems.size()); }
  TPlatformMenuItem* SubItem(int AIndex) const { return FSubItems.at(AIndex).get(); }

  void SetImage(const QIcon& AImage);
  QIcon Image() const;
  std::string Title() const;
  void SetTitle(const std::string& AValue);
  bool Visible() const;
  void SetVisible(bool AValue);
  bool IsSeparator() const;
  // Position among the parent's sub-items.
  int Index() const { return FIndex; }
  void SetIndex(int AValue) { FIndex = AValue; }

  // Runs OnExecute with this item as sender (what choosing the entry does).
  void Execute();
  TMenuItemEvent OnExecute;

  QAction* Action() const { return FItem; }
  QMenu* SubMenu() const { return FSubMenu; }

private:
  int FIndex = 0;
  QAction* FItem = nullptr;
  std::vector<std::unique_ptr<TPlatformMenuItem>> FSubItems;
  QMenu* FSubMenu = nullptr;

  QMenu* EnsureSubMenu();
  void RenumberSubItems();
};

// A native menu with its top-level items, first to last.
class TPlatformMenu {
public:
  TPlatformMenu();
  ~TPlatformMenu();
  TPlatformMenu(const TPlatformMenu&) = delete;
  TPlatformMenu& operator=(const TPlatformMenu&) = delete;

  TPlatformMenuItem* CreateItem(const std::string& ATitle,
                                const TMenuItemEvent& AExecuteHandler = {});
  TPlatformMenuItem* CreateItem(const std::string& ATitle, const QIcon& AImage,
                                const TMenuItemEvent& AExecuteHandler);
  TPlatformMenuItem* CreateSeparator();
  int Count() const { return static_cast<int>(FItems.size()); }
  TPlatformMenuItem* Item(int AIndex) const { return FItems.at(AIndex).get(); }

  QMenu* Menu() const { return FMenu; }
  void WillOpen();
  void DidClose();
  TMenuEvent OnMenuOpen;
  TMenuEvent OnMenuClose;

private:
  QMenu* FMenu = nullptr;
  std::vector<std::unique_ptr<TPlatformMenuItem>> FItems;
};

// Where a menu of size AMenu opens beside a tray icon at AIcon, inside AScreen (the available
// area of the icon's screen): below an icon in the top half, above one in the bottom half, and
// beside an icon on a side panel, so that the menu never covers the icon it belongs to.
QPoint MenuOriginBeside(const QRect& AIcon, const QSize& AMenu, const QRect& AScreen);

// Moves AMenu, whenever it opens over the rectangle AIconRect answers, to MenuOriginBeside. A
// desktop tray without its own menus lets Qt open the menu at the mouse, over the icon.
void KeepMenuOffIcon(QMenu* AMenu, std::function<QRect()> AIconRect);

// The application's icon in the desktop's status area (system tray), opening AMenu.
class TPlatformStatusItem {
public:
  explicit TPlatformStatusItem(TPlatformMenu* AMenu);
  ~TPlatformStatusItem();
  TPlatformStatusItem(const TPlatformStatusItem&) = delete;
  TPlatformStatusItem& operator=(const TPlatformStatusItem&) = delete;

  void SetImage(const QIcon& AImage);
  // The tray has no room for text next to the icon; the title becomes the icon's tool tip.
  void SetTitle(const std::string& AValue);
  // Where the icon is on screen; empty when the desktop does not tell.
  QRect GetRect() const;

  QSystemTrayIcon* StatusItem() const { return FStatusItem; }

private:
  QSystemTrayIcon* FStatusItem = nullptr;
};

} // namespace OV
