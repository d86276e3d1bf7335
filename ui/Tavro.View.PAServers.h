#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QListWidgetItem;
class QPushButton;

namespace OV {
class TFileOpenDialog;
}

namespace Ui {
class TPAServersView;
}

namespace Tavro {

class TPAServersConfig;

// Lists the registered PAServer installations, adds and removes them, edits the port of the
// selected one and starts it in a terminal. Every change is saved at once. Created on first use
// and hidden when closed; the list is filled once, at creation, and kept in step by the window's
// own changes.
class TPAServersView : public QWidget {
  Q_OBJECT

public:
  static constexpr int cMaxPort = 65535;

  explicit TPAServersView(QWidget* AOwner = nullptr);
  ~TPAServersView() override;

  // Index of the server last selected by a click (or at creation); -1 before any.
  int ServerItemIndex() const { return FServerItemIndex; }
  QLabel* StatusText() const { return FStatusText; }
  // Shown in the list's area while there is no server.
  QLabel* EmptyHint() const { return FEmptyHint; }

  void AddActionExecute();
  void RemoveActionExecute();
  void StartStopActionExecute();
  void SaveActionExecute();
  void ServersListBoxItemClick(QListWidgetItem* AItem);

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TPAServersView> FUi;
  std::shared_ptr<TPAServersConfig> FConfig;
  std::unique_ptr<OV::TFileOpenDialog> FOpenDialog;
  QLabel* FStatusText = nullptr;
  QLabel* FEmptyHint = nullptr;
  int FServerItemIndex = -1;
  // The entry the last selection was made for, so that clicking it again does nothing.
  QListWidgetItem* FLastSelected = nullptr;
  bool FPlaced = false;

  void CreateEmptyHint();
  void FillList();
  // The list's selected entry, when it stands for a server; -1 otherwise.
  int SelectedIndex() const;
  void ItemSelected(QListWidgetItem* AItem);
  void UpdateActions();
  // The port in the edit; -1 when it is no number from 1 to cMaxPort.
  int PortFromEdit() const;
  // Where the open dialog starts: beside the last server added, else the home folder.
  std::string OpenDialogFolder() const;
  // Writes the list; a folder that cannot be written is reported, the list stays in memory.
  void SaveConfig();
  static void BindButton(QAction* AAction, QPushButton* AButton);
};

} // namespace Tavro
