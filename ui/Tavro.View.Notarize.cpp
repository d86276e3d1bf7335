#include "Tavro.View.Notarize.h"

#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.FormLayout.h"
#include "Tavro.Helpers.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Logger.h"
#include "Tavro.View.NotarizeSection.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Notarize.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

std::string Tx(const std::string& AText) {
  return Tolka::Instance().Tx(AText);
}

constexpr const char* cTargetFolderPurpose = "notarize-target";
constexpr const char* cApplicationCertPrefix = "Developer ID Application";
constexpr const char* cInstallerCertPrefix = "Developer ID Installer";

// The notarization signs what TALToolInfo calls a package with productsign.
bool IsPackage(const std::string& ATarget) {
  TALToolInfo Info;
  Info.Target = ATarget;
  return Info.IsPackage();
}

} // namespace

TNotarizeView::TNotarizeView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TNotarizeView) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  TWindowHelper::Translate(this);
  FSection = new TNotarizeSection(this,
                                  {FUi->ControlsLayout, FUi->AppleIDEdit, FUi->PasswordEdit,
                                   FUi->ShowAppSpecificPasswordImage, FUi->CertComboBox,
                                   FUi->CertsAni, FUi->ProvidersComboBox, FUi->ProvidersAni,
                                   FUi->FaderRectangle, FUi->BusyAni, FUi->StatusLabel},
                                  cApplicationCertPrefix, Tx(SNoApplicationCertsFound));
  // After the section has added the rows of the credentials' choice.
  TFormLayout::FitButtonToCaption(FUi->SelectTargetButton);
  TFormLayout::Install(this, {FUi->TargetGrid, FUi->AppleIDGrid, FUi->NotarizeGrid});

  connect(FSection, &TNotarizeSection::Changed, this, &TNotarizeView::ExecuteActionUpdate);
  connect(FUi->TargetEdit, &QLineEdit::textChanged, this, &TNotarizeView::TargetChanged);
  // A target typed or pasted is read as one chosen in the dialog is.
  connect(FUi->TargetEdit, &QLineEdit::textEdited, this, &TNotarizeView::ReadAppInfo);
  connect(FUi->BundleIDEdit, &QLineEdit::textChanged, this, &TNotarizeView::ExecuteActionUpdate);
  connect(FUi->ExecuteAction, &QAction::changed, this, [this] {
    FUi->ExecutelButton->setEnabled(FUi->ExecuteAction->isEnabled());
    FUi->ExecutelButton->setText(FUi->ExecuteAction->text());
  });
  connect(FUi->ExecuteAction, &QAction::triggered, this, &TNotarizeView::ExecuteActionExecute);
  connect(FUi->ExecutelButton, &QPushButton::clicked, FUi->ExecuteAction, &QAction::trigger);
  FUi->SelectTargetButton->setToolTip(QString::fromStdString(Tx(SSelectNotarizeTarget)));
  connect(FUi->SelectTargetButton, &QPushButton::clicked, this,
          &TNotarizeView::SelectTargetActionExecute);
  connect(FUi->CancelButton, &QPushButton::clicked, this, &QWidget::close);
  ExecuteActionUpdate();
}

TNotarizeView::~TNotarizeView() = default;

bool TNotarizeView::IsExecuting() const {
  return FSection->IsExecuting();
}

bool TNotarizeView::IsFetching() const {
  return FSection->IsFetchingIdentities() || FSection->IsFetchingProviders();
}

void TNotarizeView::showEvent(QShowEvent* AEvent) {
  if (!FPlaced) {
    TWindowHelper::CenterOnScreen(this);
    FPlaced = true;
  }
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous())
    DoShow();
}

void TNotarizeView::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  // The target may have appeared or gone while the user was elsewhere.
  if (AEvent->type() == QEvent::ActivationChange && isActiveWindow())
    ExecuteActionUpdate();
}

void TNotarizeView::DoShow() {
  // Brought back while its job runs (from the tray, say): the form stays as the job has it, and
  // no second lookup starts.
  if (FSection->IsExecuting())
    return;
  setWindowTitle(QString::fromStdString(Tx(SNotarize)));
  TFileDialogs::Apply(TFileDialogKind::NotarizeTarget, FTargetOpenDialog);
  FUi->CertComboBox->clear();
  FSection->LoadCredentials();
  FUi->BundleIDEdit->clear();
  const std::string AppPath = TTavroConfig::GetCurrent()->NotarizationAppPath;
  FUi->TargetEdit->setText(QString::fromStdString(AppPath));
  std::error_code Error;
  if (fs::is_directory(AppPath, Error))
    ReadAppInfo();
  FSection->FetchIdentities();
  ExecuteActionUpdate();
}

void TNotarizeView::TargetChanged() {
  // productsign signs a package only with an installer identity; apps and disk images take an
  // application one.
  if (IsPackage(FUi->TargetEdit->text().toStdString()))
    FSection->SetCertKind(cInstallerCertPrefix, Tx(SNoInstallerCertsFound));
  else
    FSection->SetCertKind(cApplicationCertPrefix, Tx(SNoApplicationCertsFound));
  ExecuteActionUpdate();
}

void TNotarizeView::ReadAppInfo() {
  const std::string Plist =
      TNotarizeSection::AppInfoPlistFile(FUi->TargetEdit->text().toStdString());
  if (Plist.empty())
    return;
  TInfoPlist Info;
  Info.Parse(Plist);
  if (FUi->BundleIDEdit->text().trimmed().isEmpty())
    FUi->BundleIDEdit->setText(QString::fromStdString(Info.CFBundleIdentifier));
}

bool TNotarizeView::TargetExists() const {
  const std::string Target = FUi->TargetEdit->text().toStdString();
  std::error_code Error;
  return !Target.empty() && fs::exists(Target, Error);
}

std::string TNotarizeView::DisabledReason() const {
  if (!TargetExists())
    return Tx(SChooseNotarizeTarget);
  if (FUi->BundleIDEdit->text().isEmpty())
    return Tx(SEnterBundleID);
  if (!FSection->HasCredentials(false))
    return FSection->MissingCredentialsText();
  if (!FSection->IsCertChosen())
    return Tx(FSection->IsFetchingIdentities() ? SLookingForCertificates : SChooseCertificate);
  return FSection->ProviderMissingReason();
}

void TNotarizeView::ExecuteActionUpdate() {
  const bool Executing = FSection->IsExecuting();
  // While a job runs, its lines have the status line.
  const std::string Reason = Executing ? std::string() : DisabledReason();
  FUi->ExecuteAction->setEnabled(!Executing && Reason.empty());
  FUi->ExecuteAction->setText(QString::fromStdString(Tx(SNotarize)));
  FUi->ExecutelButton->setToolTip(QString::fromStdString(Reason));
  if (!Executing)
    FUi->StatusLabel->setText(QString::fromStdString(Reason));
}

void TNotarizeView::SelectTargetActionExecute() {
  // Beside the target shown, else where the last one was chosen.
  const std::string Target = FUi->TargetEdit->text().toStdString();
  FTargetOpenDialog.Directory = TFolderMemory::StartFolder(
      cTargetFolderPurpose, Target.empty() ? "" : fs::path(Target).parent_path().string());
  QPointer<TNotarizeView> Self(this);
  FTargetOpenDialog.ShowSheet(this, [Self](OV::TModalResult AResult, const std::string& AFile) {
    if (!Self || AResult != OV::TModalResult::OK)
      return;
    TFolderMemory::RememberFolderOf(cTargetFolderPurpose, AFile);
    Self->FUi->TargetEdit->setText(QString::fromStdString(AFile));
    Self->ReadAppInfo();
  });
}

void TNotarizeView::ExecuteActionExecute() {
  ExecuteActionUpdate();
  if (!FUi->ExecuteAction->isEnabled())
    return;
  TTavroConfig::Update([this](TTavroConfig& AConfig) {
    AConfig.NotarizationAppPath = FUi->TargetEdit->text().toStdString();
  });
  TALToolInfo Info;
  Info.Target = FUi->TargetEdit->text().toStdString();
  FSection->FillCredentials(Info);
  Info.CertName = FSection->CertName();
  Info.BundleID = FUi->BundleIDEdit->text().toStdString();
  Info.StapleTicket = FUi->StapleCheckBox->isChecked();
  Info.Provider = FSection->Provider();
  FSection->SetBusy(true);
  FSection->Run(
      TNotarizeSection::NotarizeSteps(Info.StapleTicket),
      [Info](TToolJob::TContext& AContext) { return TNotarizeSection::Notarize(Info, AContext); },
      [this, Target = Info.Target](const TNotarizeSection::TJobOutcome& AOutcome) {
        ProcessComplete(AOutcome, Target);
      });
}

std::string TNotarizeView::OutcomeText(const TNotarizeSection::TJobOutcome& AOutcome) {
  const std::string Process = Tx(SProcessCaptionNotarization);
  if (AOutcome.Success)
    return Process + " " + Tx(cSucceedCaptions[true]);
  std::string Text = AOutcome.OnlyStapleFailed ? FormatText(Tx(SStapleFailedOutcome), {Process})
                                               : Process + " " + Tx(cSucceedCaptions[false]);
  if (!AOutcome.Reason.empty())
    Text += ":\n" + AOutcome.Reason;
  return Text;
}

void TNotarizeView::ProcessComplete(const TNotarizeSection::TJobOutcome& AOutcome,
                                    const std::string& ATarget) {
  FSection->SetBusy(false);
  ExecuteActionUpdate();
  if (AOutcome.Cancelled) {
    OV::TDialog::Information(TToolJob::CancelledText(Tx(SProcessCaptionNotarization), AOutcome));
    return;
  }
  TToolJob::ShowOutcome(OutcomeText(AOutcome), AOutcome.Success, ATarget);
}

void TNotarizeView::closeEvent(QCloseEvent* AEvent) {
  // Closing saves the settings, with the chosen provider when there is one.
  if (!FSection->StoreProviderDefault())
    TTavroConfig::Update([](TTavroConfig&) {});
  QWidget::closeEvent(AEvent);
}

} // namespace Tavro
