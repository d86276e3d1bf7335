#include "Tavro.View.CertsProfiles.h"

#include "OV.DateUtils.h"
#include "OV.DialogService.h"
#include "OV.ElasticLayout.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.Helpers.h"
#include "Tavro.Identities.h"
#include "Tavro.Logger.h"
#include "Tavro.Profiles.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.CertsProfiles.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QShowEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace Tavro {

namespace {

// What the export dialog remembers its folder by.
constexpr const char* cExportFolderPurpose = "export-device-ids";

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

QString Join(const std::vector<std::string>& ATexts, const QString& ASeparator) {
  QStringList Texts;
  for (const std::string& Text : ATexts)
    Texts << Q(Text);
  return Texts.join(ASeparator);
}

} // namespace

// Hands the profiles that a fetch reports (on the runner's thread) to the window on the UI
// thread and waits until the window has them. Destroying the window destroys the fetcher, which
// waits for a report being handed over; so once the window is going away (Close, on the UI
// thread) a waiting runner is let go and later reports are dropped.
class TProfilesDelivery : public std::enable_shared_from_this<TProfilesDelivery> {
public:
  explicit TProfilesDelivery(TCertsProfilesView* AView) : FView(AView) {}

  void Deliver(const TProfiles& AProfiles) {
    if (!QCoreApplication::instance() || OV::TUIThread::IsCurrent()) {
      Apply(AProfiles);
      return;
    }
    // A copy travels, so that a runner let go early leaves nothing of its own behind.
    auto Done = std::make_shared<bool>(false);
    OV::TUIThread::Queue([Self = shared_from_this(), Profiles = AProfiles, Done] {
      Self->Apply(Profiles);
      std::lock_guard Guard(Self->FLock);
      *Done = true;
      Self->FChanged.notify_all();
    });
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [&] { return *Done || FClosed; });
  }

  // UI thread only.
  void Close() {
    std::lock_guard Guard(FLock);
    FClosed = true;
    FChanged.notify_all();
  }

private:
  QPointer<TCertsProfilesView> FView; // read on the UI thread only
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FClosed = false;

  void Apply(const TProfiles& AProfiles) {
    {
      std::lock_guard Guard(FLock);
      if (FClosed)
        return;
    }
    if (FView)
      FView->ProfilesFetched(AProfiles);
  }
};

int TCertComparerByDescription::Compare(const TIdentity& ALeft, const TIdentity& ARight) {
  return OV::CompareText(ALeft.Description, ARight.Description);
}

TCertsProfilesView::TCertsProfilesView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TCertsProfilesView),
      FProfilesFetcher(std::make_unique<TProfilesFetcher>()),
      FSaveDialog(std::make_unique<OV::TSaveDialog>()),
      FDelivery(std::make_shared<TProfilesDelivery>(this)) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  TWindowHelper::Translate(this);
  FUi->ButtonsLayout->SetIsElastic(true);
  FUi->ExportDeviceIDsButton->setEnabled(false);
  TAniHelper::Display(FUi->CertsAni, false);
  TAniHelper::Display(FUi->ProfilesAni, false);

  for (QPlainTextEdit* Memo : {FUi->ProvisionedDevicesMemo, FUi->EntitlementsMemo}) {
    QFont Font = Memo->font();
    Font.setStyleHint(QFont::TypeWriter);
    Font.setFixedPitch(true);
    Memo->setFont(Font);
    // The entitlements are indented with tabs; four blanks wide keeps deep entries in view.
    Memo->setTabStopDistance(QFontMetricsF(Font).horizontalAdvance(' ') * 4);
  }
  FUi->ProfilesSplitter->setStretchFactor(0, 1);
  FUi->ProfilesSplitter->setStretchFactor(1, 2);
  FUi->EntitlementsSplitter->setStretchFactor(0, 1);
  FUi->EntitlementsSplitter->setStretchFactor(1, 0);

  FCertsPopupMenu = new QMenu(this);
  FCertsPopupMenu->setObjectName("CertsPopupMenu");
  FCertsPopupMenu->addAction(FUi->CopyAction);
  FProfilesPopupMenu = new QMenu(this);
  FProfilesPopupMenu->setObjectName("ProfilesPopupMenu");
  FProfilesPopupMenu->addAction(FUi->DeleteAction);
  connect(FCertsPopupMenu, &QMenu::aboutToShow, this, &TCertsProfilesView::CertsPopupMenuPopup);
  connect(FProfilesPopupMenu, &QMenu::aboutToShow, this,
          &TCertsProfilesView::ProfilesPopupMenuPopup);
  connect(FUi->CertsListBox, &QWidget::customContextMenuRequested, this, [this](QPoint APos) {
    FCertsPopupMenu->popup(FUi->CertsListBox->viewport()->mapToGlobal(APos));
  });
  connect(FUi->ProfilesListBox, &QWidget::customContextMenuRequested, this, [this](QPoint APos) {
    FProfilesPopupMenu->popup(FUi->ProfilesListBox->viewport()->mapToGlobal(APos));
  });
  connect(FUi->CopyAction, &QAction::triggered, this, &TCertsProfilesView::CopyActionExecute);
  // The menu shows the keys; the list's own copy (of the caption) is replaced by the action's.
  FUi->CopyAction->setShortcut(QKeySequence::Copy);
  FUi->CopyAction->setShortcutContext(Qt::WidgetShortcut);
  FUi->CertsListBox->installEventFilter(this);
  connect(FUi->DeleteAction, &QAction::triggered, this, &TCertsProfilesView::DeleteActionExecute);

  connect(FUi->ProfilesListBox, &QListWidget::currentRowChanged, this,
          &TCertsProfilesView::SelectedProfile);
  connect(FUi->ProfilesListBox, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* AItem) { SelectedProfile(FUi->ProfilesListBox->row(AItem)); });
  connect(FUi->ExportDeviceIDsButton, &QPushButton::clicked, this,
          &TCertsProfilesView::ExportDeviceIDsButtonClick);
  connect(FUi->RefreshButton, &QPushButton::clicked, this, &TCertsProfilesView::Reload);
  connect(FUi->CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

TCertsProfilesView::~TCertsProfilesView() {
  // First let go of a fetch that waits to hand its profiles over; the fetcher goes with the
  // window and waits for it.
  FDelivery->Close();
  FProfilesFetcher.reset();
}

void TCertsProfilesView::showEvent(QShowEvent* AEvent) {
  // Centred the first time; afterwards it comes back where the user left it.
  if (!FPlaced) {
    CenterOnScreen();
    FPlaced = true;
  }
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous())
    Reload();
}

void TCertsProfilesView::CenterOnScreen() {
  TWindowHelper::CenterOnScreen(this);
}

void TCertsProfilesView::Reload() {
  FUi->CertsListBox->clear();
  FUi->ProfilesListBox->clear();
  FProfiles.clear();
  SelectedProfile(-1);
  TAniHelper::Display(FUi->CertsAni, true);
  TAniHelper::Display(FUi->ProfilesAni, true);

  QPointer<TCertsProfilesView> Self(this);
  TIdentitiesFetcher::Fetch([Self](TIdentities AIdentities) {
    if (Self)
      Self->IdentitiesFetched(std::move(AIdentities));
  });
  if (FFetchingProfiles)
    FRefetchProfiles = true;
  else
    FetchProfiles();
}

void TCertsProfilesView::FetchProfiles() {
  FFetchingProfiles = true;
  TAniHelper::Display(FUi->ProfilesAni, true);
  // An unchanged folder is reported at once, before Fetch returns.
  FProfilesFetcher->Fetch(
      [Delivery = FDelivery](const TProfiles& AProfiles) { Delivery->Deliver(AProfiles); });
}

void TCertsProfilesView::IdentitiesFetched(TIdentities AIdentities) {
  std::sort(AIdentities.begin(), AIdentities.end(), FCertComparer);
  // Of two fetches that overlapped, the later result replaces the earlier one.
  FUi->CertsListBox->clear();
  for (const TIdentity& Identity : AIdentities) {
    auto* Item = new QListWidgetItem(
        Q(TExpiryHelper::IdentityCaption(Identity.Description, Identity.Expiry)));
    Item->setData(cTagStringRole, Q(Identity.Description));
    // Marked as the profiles are: expired ones greyed, those that end soon in bold.
    const TExpiryHelper::TState State = TExpiryHelper::State(Identity.Expiry);
    Item->setData(Qt::ForegroundRole,
                  TExpiryHelper::Foreground(State, FUi->CertsListBox->palette()));
    Item->setData(Qt::FontRole, TExpiryHelper::Font(State, FUi->CertsListBox->font()));
    Item->setData(cExpiredRole, State == TExpiryHelper::TState::Expired);
    FUi->CertsListBox->addItem(Item);
  }
  TAniHelper::Display(FUi->CertsAni, false);
}

void TCertsProfilesView::ProfilesFetched(const TProfiles& AProfiles) {
  FFetchingProfiles = false;
  FProfiles = AProfiles;
  FUi->ProfilesListBox->clear();
  for (const TProfile& Profile : FProfiles)
    FUi->ProfilesListBox->addItem(ProfileItem(Profile));
  SelectFirstProfile();
  if (!FRefetchProfiles) {
    TAniHelper::Display(FUi->ProfilesAni, false);
    return;
  }
  // The fetch asked for while this one ran starts once the fetcher has finished reporting.
  FRefetchProfiles = false;
  FFetchingProfiles = true;
  QMetaObject::invokeMethod(this, &TCertsProfilesView::FetchProfiles, Qt::QueuedConnection);
}

bool TCertsProfilesView::IsExpired(const TProfile& AProfile) {
  return AProfile.ExpirationDate > 0 && AProfile.ExpirationDate < OV::Now();
}

QListWidgetItem* TCertsProfilesView::ProfileItem(const TProfile& AProfile) const {
  // Two profiles of one name are told apart by their UUIDs, as the question before deleting
  // one names them.
  const auto SameName = std::count_if(FProfiles.begin(), FProfiles.end(), [&](const TProfile& P) {
    return P.ProfileName == AProfile.ProfileName;
  });
  const std::string Caption = SameName > 1
                                  ? FormatText("%s (%s)", {AProfile.ProfileName, AProfile.UUID})
                                  : AProfile.ProfileName;
  auto* Item = new QListWidgetItem(Q(Caption));
  Item->setToolTip(Q(AProfile.UUID + "\n" + TExpiryHelper::Text(AProfile.ExpirationDate)));
  const TExpiryHelper::TState State = TExpiryHelper::State(AProfile.ExpirationDate);
  // Greyed as a disabled entry is, yet still selectable, to be looked at or deleted.
  Item->setData(Qt::ForegroundRole,
                TExpiryHelper::Foreground(State, FUi->ProfilesListBox->palette()));
  Item->setData(Qt::FontRole, TExpiryHelper::Font(State, FUi->ProfilesListBox->font()));
  if (State == TExpiryHelper::TState::Expired)
    Item->setData(cExpiredRole, true);
  return Item;
}

void TCertsProfilesView::SelectFirstProfile() {
  if (FUi->ProfilesListBox->count() == 0)
    return;
  FUi->ProfilesListBox->setCurrentRow(0);
  SelectedProfile(0);
}

void TCertsProfilesView::ClearDetails() {
  for (QLineEdit* Edit : {FUi->AppIDEdit, FUi->BundleIDEdit, FUi->CreationDateEdit,
                          FUi->ExpiryDateEdit, FUi->FileNameEdit, FUi->ProfilePlatformEdit})
    Edit->clear();
  FUi->EntitlementsMemo->clear();
  FUi->ProfileCertsListBox->clear();
  FUi->ProvisionedDevicesMemo->clear();
}

void TCertsProfilesView::SelectedProfile(int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(FProfiles.size())) {
    ClearDetails();
  } else {
    const TProfile& Profile = FProfiles[static_cast<size_t>(AIndex)];
    FUi->AppIDEdit->setText(Q(Profile.AppID));
    FUi->BundleIDEdit->setText(Q(Profile.BundleID));
    FUi->CreationDateEdit->setText(Q(TExpiryHelper::ShortDate(Profile.CreationDate)));
    FUi->ExpiryDateEdit->setText(Q(TExpiryHelper::Text(Profile.ExpirationDate)));
    FUi->FileNameEdit->setText(Q(Profile.FileName));
    FUi->ProfilePlatformEdit->setText(Join(Profile.Platforms, ", "));
    // The entitlements come as lines joined with CR LF.
    FUi->EntitlementsMemo->setPlainText(Q(Profile.Entitlements).replace("\r\n", "\n"));
    FUi->ProfileCertsListBox->clear();
    for (const std::string& Description : Profile.CertDescriptions())
      FUi->ProfileCertsListBox->addItem(Q(Description));
    FUi->ProvisionedDevicesMemo->setPlainText(Join(Profile.ProvisionedDevices, "\n"));
  }
  FUi->ExportDeviceIDsButton->setEnabled(!DeviceLines().isEmpty());
}

QStringList TCertsProfilesView::DeviceLines() const {
  const QString Text = FUi->ProvisionedDevicesMemo->toPlainText();
  return Text.isEmpty() ? QStringList() : Text.split('\n');
}

QListWidgetItem* TCertsProfilesView::SelectedItem(const QListWidget* AList) {
  QListWidgetItem* Item = AList->currentItem();
  return Item && Item->isSelected() ? Item : nullptr;
}

void TCertsProfilesView::CertsPopupMenuPopup() {
  FUi->CopyAction->setEnabled(SelectedItem(FUi->CertsListBox) != nullptr);
}

void TCertsProfilesView::ProfilesPopupMenuPopup() {
  // While a fetch runs, the fetcher's list is being rebuilt: nothing can be deleted from it.
  FUi->DeleteAction->setEnabled(SelectedItem(FUi->ProfilesListBox) != nullptr &&
                                !FFetchingProfiles);
}

bool TCertsProfilesView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FUi->CertsListBox && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->matches(QKeySequence::Copy)) {
    CopyActionExecute();
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

void TCertsProfilesView::CopyActionExecute() {
  const QListWidgetItem* Item = SelectedItem(FUi->CertsListBox);
  if (!Item)
    return;
  if (QClipboard* Clipboard = QGuiApplication::clipboard())
    Clipboard->setText(Item->data(cTagStringRole).toString());
}

void TCertsProfilesView::DeleteActionExecute() {
  const int Index = FUi->ProfilesListBox->currentRow();
  if (!SelectedItem(FUi->ProfilesListBox) || Index < 0 ||
      Index >= static_cast<int>(FProfiles.size()))
    return;
  const TProfile& Profile = FProfiles[static_cast<size_t>(Index)];
  QPointer<TCertsProfilesView> Self(this);
  OV::TDialog::Confirm(
      FormatText(Tolka::Instance().Tx(SDeleteProfileToTrash), {Profile.ProfileName, Profile.UUID}),
      true, [Self](OV::TModalResult AResult) {
        if (Self && AResult == OV::TModalResult::Yes)
          Self->DeleteSelectedProfile();
      });
}

void TCertsProfilesView::DeleteSelectedProfile() {
  const int Index = FUi->ProfilesListBox->currentRow();
  // The list may have been refetched while the question was open.
  if (FFetchingProfiles || Index < 0 || Index >= static_cast<int>(FProfiles.size()))
    return;
  const std::string Name = FProfiles[static_cast<size_t>(Index)].ProfileName;
  std::string Reason;
  const auto Result = FProfilesFetcher->DeleteProfile(Index, &Reason);
  if (Result == TProfilesFetcher::TDeleteResult::Failed) {
    OV::TDialog::Warning(FormatText(Tolka::Instance().Tx(SProfileNotDeleted), {Name}) + "\n" +
                         Reason);
    return;
  }
  if (Result == TProfilesFetcher::TDeleteResult::Deleted)
    OV::TDialog::Information(FormatText(Tolka::Instance().Tx(SProfileDeletedWithoutTrash), {Name}));
  FProfiles.erase(FProfiles.begin() + Index);
  {
    // The list moves its current row while the entry goes; the row to show is chosen below.
    const QSignalBlocker Blocker(FUi->ProfilesListBox);
    delete FUi->ProfilesListBox->takeItem(Index);
  }
  if (FUi->ProfilesListBox->count() > 0)
    FUi->ProfilesListBox->setCurrentRow(Index > 0 ? Index - 1 : 0);
  SelectedProfile(FUi->ProfilesListBox->currentRow());
}

std::string TCertsProfilesView::DeviceIDsText(QStringList ALines) {
  ALines.sort(Qt::CaseSensitive);
  std::string Text;
  for (const QString& Line : ALines)
    Text += Line.toStdString() + '\n';
  return Text;
}

void TCertsProfilesView::ExportDeviceIDsButtonClick() {
  TFileDialogs::Apply(TFileDialogKind::DeviceIDsExport, *FSaveDialog);
  FSaveDialog->Directory = TFolderMemory::StartFolder(cExportFolderPurpose);
  FSaveDialog->ExtensionHidden = false;
  QPointer<TCertsProfilesView> Self(this);
  FSaveDialog->ShowSheet(this, [Self](OV::TModalResult AResult, const std::string& AFileName) {
    if (!Self || AResult != OV::TModalResult::OK)
      return;
    TFolderMemory::RememberFolderOf(cExportFolderPurpose, AFileName);
    Self->ExportDeviceIDs(AFileName);
  });
}

void TCertsProfilesView::ExportDeviceIDs(const std::string& AFileName) {
  try {
    OV::TFileHelper::WriteAllTextAtomic(AFileName, DeviceIDsText(DeviceLines()));
  } catch (const std::exception& E) {
    TLogger::Log(E.what(), TLogLevel::Error);
    // What failed in the user's language; why, in the system's words.
    OV::TDialog::General(Tolka::Instance().Tx(SDeviceIDsNotExported) + "\n" + E.what(),
                         OV::TMsgDlgType::Error);
  }
}

} // namespace Tavro
