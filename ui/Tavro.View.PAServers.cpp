#include "Tavro.View.PAServers.h"

#include "OV.DialogService.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"
#include "Tavro.PAServersConfig.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.PAServers.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QVBoxLayout>
#include <filesystem>

namespace Tavro {

namespace {

std::string Tx(const std::string& AText) {
  return Tolka::Instance().Tx(AText);
}

// Fills "%s" of ATemplate with AValue.
std::string Format(const std::string& ATemplate, const std::string& AValue) {
  std::string Text = ATemplate;
  if (const size_t At = Text.find("%s"); At != std::string::npos)
    Text.replace(At, 2, AValue);
  return Text;
}

} // namespace

TPAServersView::TPAServersView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TPAServersView),
      FOpenDialog(std::make_unique<OV::TFileOpenDialog>()) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  FStatusText = new QLabel(this);
  FStatusText->setObjectName("StatusText");
  FStatusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FUi->StatusBar->addWidget(FStatusText, 1);
  TWindowHelper::Translate(this);

  TFileDialogs::Apply(TFileDialogKind::PAServer, *FOpenDialog);
  CreateEmptyHint();
  // Digits only, typed or pasted; the range is checked as the text changes.
  FUi->PortEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), FUi->PortEdit));
  connect(FUi->PortEdit, &QLineEdit::textChanged, this, &TPAServersView::UpdateActions);
  connect(FUi->PortEdit, &QLineEdit::returnPressed, FUi->SaveAction, [this] {
    if (FUi->SaveAction->isEnabled())
      FUi->SaveAction->trigger();
  });

  BindButton(FUi->AddAction, FUi->AddButton);
  BindButton(FUi->RemoveAction, FUi->RemoveButton);
  BindButton(FUi->StartStopAction, FUi->StartStopButton);
  BindButton(FUi->SaveAction, FUi->SaveButton);
  connect(FUi->AddAction, &QAction::triggered, this, &TPAServersView::AddActionExecute);
  connect(FUi->RemoveAction, &QAction::triggered, this, &TPAServersView::RemoveActionExecute);
  connect(FUi->StartStopAction, &QAction::triggered, this, &TPAServersView::StartStopActionExecute);
  connect(FUi->SaveAction, &QAction::triggered, this, &TPAServersView::SaveActionExecute);
  connect(FUi->CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  connect(FUi->ServersListBox, &QListWidget::itemClicked, this,
          &TPAServersView::ServersListBoxItemClick);
  // The arrow keys select as a click does, so that the port shown is always the selected one's.
  connect(FUi->ServersListBox, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* ACurrent) { ServersListBoxItemClick(ACurrent); });
  connect(FUi->ServersListBox, &QListWidget::itemSelectionChanged, this,
          &TPAServersView::UpdateActions);

  FConfig = TPAServersConfig::GetCurrent();
  FillList();
  UpdateActions();
}

TPAServersView::~TPAServersView() = default;

void TPAServersView::CreateEmptyHint() {
  // In the list's own area, not an entry of it: the list still mirrors the servers by index.
  QWidget* Area = FUi->ServersListBox->viewport();
  FEmptyHint = new QLabel(QString::fromStdString(Tx(SNoPAServers)), Area);
  FEmptyHint->setObjectName("ServersEmptyHint");
  FEmptyHint->setAlignment(Qt::AlignCenter);
  FEmptyHint->setWordWrap(true);
  FEmptyHint->setForegroundRole(QPalette::PlaceholderText);
  FEmptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* Layout = new QVBoxLayout(Area);
  Layout->addWidget(FEmptyHint);
}

void TPAServersView::BindButton(QAction* AAction, QPushButton* AButton) {
  connect(AButton, &QPushButton::clicked, AAction, &QAction::trigger);
  connect(AAction, &QAction::changed, AButton,
          [AAction, AButton] { AButton->setEnabled(AAction->isEnabled()); });
  AButton->setEnabled(AAction->isEnabled());
}

void TPAServersView::showEvent(QShowEvent* AEvent) {
  // Centred the first time; afterwards it comes back where the user left it.
  if (!FPlaced) {
    TWindowHelper::CenterOnScreen(this);
    FPlaced = true;
  }
  QWidget::showEvent(AEvent);
}

void TPAServersView::FillList() {
  const QSignalBlocker Quiet(FUi->ServersListBox);
  for (const TPAServer& Server : FConfig->Servers)
    FUi->ServersListBox->addItem(QString::fromStdString(Server.AppPath));
  if (FUi->ServersListBox->count() == 0)
    return;
  FUi->ServersListBox->setCurrentRow(0);
  ItemSelected(FUi->ServersListBox->item(0));
}

int TPAServersView::SelectedIndex() const {
  const int Index = FUi->ServersListBox->currentRow();
  if (FUi->ServersListBox->selectedItems().isEmpty() || Index < 0 ||
      Index >= TPAServersHelper::Count(FConfig->Servers))
    return -1;
  return Index;
}

void TPAServersView::UpdateActions() {
  // Start as well: with nothing selected there is nothing to start.
  const int Index = SelectedIndex();
  const bool Selected = Index >= 0;
  const int Port = PortFromEdit();
  const bool PortValid = Port > 0;
  // Saving the port the server has already would change nothing.
  const bool Changed =
      Selected && PortValid && Port != FConfig->Servers[static_cast<size_t>(Index)].Port;
  FUi->RemoveAction->setEnabled(Selected);
  FUi->SaveAction->setEnabled(Changed);
  FUi->StartStopAction->setEnabled(Selected && PortValid);
  // A selected server whose port cannot be used says why it cannot be saved or started.
  const QString Reason = Selected && !PortValid ? QString::fromStdString(Tx(SPortRange)) : "";
  FUi->StartStopButton->setToolTip(Reason);
  FUi->SaveButton->setToolTip(
      Selected && PortValid && !Changed ? QString::fromStdString(Tx(SPortSaved)) : Reason);
  FEmptyHint->setVisible(FUi->ServersListBox->count() == 0);
  if (!Reason.isEmpty())
    FStatusText->setText(Reason);
  else if (FStatusText->text() == QString::fromStdString(Tx(SPortRange)))
    FStatusText->clear();
}

void TPAServersView::ServersListBoxItemClick(QListWidgetItem* AItem) {
  if (!AItem || FUi->ServersListBox->selectedItems().isEmpty() || AItem == FLastSelected)
    return;
  ItemSelected(AItem);
}

void TPAServersView::ItemSelected(QListWidgetItem* AItem) {
  FLastSelected = AItem;
  FServerItemIndex = FUi->ServersListBox->row(AItem);
  if (FServerItemIndex < 0 || FServerItemIndex >= TPAServersHelper::Count(FConfig->Servers))
    return;
  const TPAServer& Server = FConfig->Servers[static_cast<size_t>(FServerItemIndex)];
  FUi->PortEdit->setText(QString::number(Server.Port));
  FStatusText->clear();
  UpdateActions();
  PAServerRunner()->CheckServer(Server);
}

int TPAServersView::PortFromEdit() const {
  bool OK = false;
  const int Port = FUi->PortEdit->text().toInt(&OK, 10);
  return OK && Port >= 1 && Port <= cMaxPort ? Port : -1;
}

std::string TPAServersView::OpenDialogFolder() const {
  // Where the last server added lives; its own folder is an installation, not a place to look.
  for (auto Server = FConfig->Servers.rbegin(); Server != FConfig->Servers.rend(); ++Server) {
    const std::filesystem::path Parent = std::filesystem::path(Server->AppPath).parent_path();
    std::error_code Error;
    if (!Parent.empty() && std::filesystem::is_directory(Parent, Error))
      return Parent.string();
  }
  return QDir::homePath().toStdString();
}

void TPAServersView::SaveConfig() {
  try {
    FConfig->Save();
  } catch (const std::exception& E) {
    TLogger::Log(std::string("The PAServers could not be saved: ") + E.what(), TLogLevel::Error);
    OV::TDialog::General(Tx(SPAServersNotSaved) + "\n" + E.what(), OV::TMsgDlgType::Error);
  }
}

void TPAServersView::AddActionExecute() {
  FOpenDialog->Directory = OpenDialogFolder();
  if (!FOpenDialog->Execute(this))
    return;
  std::string Path = FOpenDialog->FileName;
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  if (TPAServerRunner::ServerExecutable(Path).empty()) {
    OV::TDialog::Warning(Format(Tx(SNotAPAServer), Path));
    return;
  }
  if (TPAServersHelper::IndexOfAppPath(FConfig->Servers, Path) >= 0) {
    OV::TDialog::Warning(Format(Tx("%s has already been added"), Path));
    return;
  }
  TPAServersHelper::Add(FConfig->Servers, Path, TPAServersConfig::cDefaultPort);
  {
    // The new entry is the list's selection without being selected as a click selects.
    const QSignalBlocker Quiet(FUi->ServersListBox);
    FUi->ServersListBox->addItem(QString::fromStdString(Path));
    FUi->ServersListBox->setCurrentRow(FUi->ServersListBox->count() - 1);
  }
  FUi->PortEdit->setText(QString::number(TPAServersConfig::cDefaultPort));
  SaveConfig();
  UpdateActions();
}

void TPAServersView::SaveActionExecute() {
  const int Index = SelectedIndex();
  if (Index < 0)
    return;
  const int Port = PortFromEdit();
  if (Port < 0)
    return;
  TPAServer& Server = FConfig->Servers[static_cast<size_t>(Index)];
  Server.Port = Port;
  FUi->PortEdit->setText(QString::number(Server.Port));
  SaveConfig();
  UpdateActions();
}

void TPAServersView::RemoveActionExecute() {
  if (FUi->ServersListBox->selectedItems().isEmpty())
    return;
  QPointer<TPAServersView> Self(this);
  OV::TDialog::Confirm(Tx("Delete selected item?"), true, [Self](OV::TModalResult AResult) {
    if (!Self || AResult != OV::TModalResult::Yes)
      return;
    QListWidget* List = Self->FUi->ServersListBox;
    const int Index = List->currentRow();
    if (Index < 0 || Index >= TPAServersHelper::Count(Self->FConfig->Servers))
      return;
    TPAServersHelper::Delete(Self->FConfig->Servers, Index);
    Self->SaveConfig();
    {
      // Nothing is selected afterwards, not even the entry that moves up into the place.
      const QSignalBlocker Quiet(List);
      QListWidgetItem* Item = List->takeItem(Index);
      if (Item == Self->FLastSelected)
        Self->FLastSelected = nullptr;
      delete Item;
      List->setCurrentRow(-1);
      List->clearSelection();
    }
    // The edit shows no port of a server that is gone.
    Self->FUi->PortEdit->clear();
    Self->FStatusText->clear();
    Self->UpdateActions();
  });
}

void TPAServersView::StartStopActionExecute() {
  // Nothing selected, nothing started: not even the permission is asked for.
  const int Index = SelectedIndex();
  if (Index < 0)
    return;
  const std::shared_ptr<IPAServerRunner> Runner = PAServerRunner();
  if (!Runner->RequestPermission()) {
    // The system's reason, and where to change it, after the short text.
    const std::string Reason = Runner->PermissionRefusal();
    OV::TDialog::Warning(Tx("Cannot start PAServer without permission") +
                         (Reason.empty() ? "" : "\n\n" + Reason));
    return;
  }
  // The port in the edit counts, saved or not.
  const TPAServer Server = FConfig->Servers[static_cast<size_t>(Index)];
  const int Port = PortFromEdit();
  if (Port < 0)
    return;
  if (Runner->IsServerRunning(Server)) {
    FStatusText->setText(QString::fromStdString(Format(Tx(SPAServerRunning), Server.AppPath)));
    return;
  }
  const TUserJob Job;
  const std::string Error = Runner->RunServer(Server.AppPath, Port);
  FStatusText->setText(
      QString::fromStdString(Error.empty() ? Format(Tx(SPAServerStarted), Server.AppPath) : Error));
}

} // namespace Tavro
