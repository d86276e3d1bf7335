#include "OV.Menus.h"

namespace OV {

TPlatformMenuItem* TPlatformMenuItem::CreateSubItem(const std::string& ATitle,
                                                    const TMenuItemEvent& AExecuteHandler) {
  auto Item = std::make_unique<TPlatformMenuItem>(ATitle, EnsureSubMenu());
  if (AExecuteHandler)
    Item->OnExecute = AExecuteHandler;
  FSubItems.push_back(std::move(Item));
  FSubItems.back()->SetIndex(Count() - 1);
  return FSubItems.back().get();
}

TPlatformMenuItem* TPlatformMenuItem::CreateSeparator() {
  return CreateSubItem("-");
}

void TPlatformMenuItem::DeleteSubItem(int AIndex) {
  if (AIndex < 0 || AIndex >= Count())
    return;
  FSubItems.erase(FSubItems.begin() + AIndex);
  RenumberSubItems();
}

void TPlatformMenuItem::Clear() {
  FSubItems.clear();
}

void TPlatformMenuItem::RenumberSubItems() {
  for (int I = 0; I < Count(); ++I)
    FSubItems[I]->SetIndex(I);
}

void TPlatformMenuItem::Execute() {
  if (OnExecute)
    OnExecute(this);
}

TPlatformMenuItem* TPlatformMenu::CreateItem(const std::string& ATitle,
                                             const TMenuItemEvent& AExecuteHandler) {
  auto Item = std::make_unique<TPlatformMenuItem>(ATitle, FMenu);
  if (AExecuteHandler)
    Item->OnExecute = AExecuteHandler;
  FItems.push_back(std::move(Item));
  return FItems.back().get();
}

TPlatformMenuItem* TPlatformMenu::CreateItem(const std::string& ATitle, const QIcon& AImage,
                                             const TMenuItemEvent& AExecuteHandler) {
  TPlatformMenuItem* Item = CreateItem(ATitle, AExecuteHandler);
  Item->SetImage(AImage);
  return Item;
}

TPlatformMenuItem* TPlatformMenu::CreateSeparator() {
  return CreateItem("-");
}

void TPlatformMenu::WillOpen() {
  if (OnMenuOpen)
    OnMenuOpen(this);
}

void TPlatformMenu::DidClose() {
  if (OnMenuClose)
    OnMenuClose(this);
}

} // namespace OV
