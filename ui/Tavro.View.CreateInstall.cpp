#include "Tavro.View.CreateInstall.h"

#include "OV.DialogService.h"
#include "OV.MRUComboEdit.h"
#include "OV.RunProcess.h"
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.FormLayout.h"
#include "Tavro.Helpers.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Logger.h"
#include "Tavro.View.CredentialChoice.h"
#include "Tavro.View.NotarizeSection.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.CreateInstall.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

std::string Tx(const std::string& AText) {
  return Tolka::Instance().Tx(AText);
}

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

std::string Trimmed(const QString& AText) {
  return AText.trimmed().toStdString();
}

// "%s" of a resource format filled with AValue.
std::string Format(const std::string& AFormat, const std::string& AValue) {
  std::string Result = AFormat;
  const size_t At = Result.find("%s");
  if (At != std::string::npos)
    Result.replace(At, 2, AValue);
  return Result;
}

// What the file dialogs remember their folders by.
constexpr const char* cAppFolderPurpose = "installer-app";
constexpr const char* cPackageFolderPurpose = "installer-package";
constexpr const char* cTargetFolderPurpose = "installer-target";

// The bundle's name; a path typed with a trailing slash names the same bundle.
fs::path BundleName(const std::string& AAppPath) {
  std::string Path = AAppPath;
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return fs::path(Path).filename();
}

} // namespace

TCreateInstallView::TCreateInstallView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TCreateInstallView) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  TWindowHelper::Translate(this);
  FSection = new TNotarizeSection(this,
                                  {FUi->ControlsLayout, FUi->AppleIDEdit, FUi->PasswordEdit,
                                   FUi->ShowAppSpecificPasswordImage, FUi->CertComboBox,
                                   FUi->CertsAni, FUi->ProvidersComboBox, FUi->ProvidersAni,
                                   FUi->FaderRectangle, FUi->BusyAni, FUi->StatusLabel},
                                  "Developer ID Installer", Tx(SNoInstallerCertsFound));
  // The section's height is what the window loses when it is hidden.
  FUi->NotarizeLayout->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // After the section has added the rows of the credentials' choice. The two boxes are fields
  // of the form too, in the column of the others.
  TFormLayout::FitButtonToCaption(FUi->SelectAppButton);
  TFormLayout::Install(this, {FUi->AppGrid, FUi->NotarizeGrid}, {FUi->NotarizeOptionLayout});
  TFileDialogs::Apply(TFileDialogKind::InstallerPackage, FPkgOpenDialog);

  connect(FSection, &TNotarizeSection::Changed, this,
          &TCreateInstallView::CreateInstallActionUpdate);
  for (QLineEdit* Edit : {FUi->DestPathEdit, FUi->IdEdit, FUi->VersionEdit, FUi->BundleIDEdit})
    connect(Edit, &QLineEdit::textChanged, this, &TCreateInstallView::CreateInstallActionUpdate);
  connect(FUi->AppPathComboEdit, &QComboBox::currentTextChanged, this,
          &TCreateInstallView::AppPathChanged);
  for (QCheckBox* Box : {FUi->NotarizeCheckBox, FUi->NotarizeOnlyCheckBox})
    connect(Box, &QCheckBox::toggled, this, &TCreateInstallView::NotarizeCheckBoxChange);
  connect(FUi->CreateInstallAction, &QAction::changed, this,
          [this] { FUi->CreateInstallButton->setEnabled(FUi->CreateInstallAction->isEnabled()); });
  connect(FUi->CreateInstallAction, &QAction::triggered, this,
          &TCreateInstallView::CreateInstallActionExecute);
  connect(FUi->CreateInstallButton, &QPushButton::clicked, FUi->CreateInstallAction,
          &QAction::trigger);
  FUi->SelectAppButton->setToolTip(Q(Tx(SSelectApplication)));
  connect(FUi->SelectAppButton, &QPushButton::clicked, this,
          &TCreateInstallView::SelectAppActionExecute);
  connect(FUi->CancelButton, &QPushButton::clicked, this, &QWidget::close);
  NotarizeCheckBoxChange();
}

TCreateInstallView::~TCreateInstallView() = default;

bool TCreateInstallView::IsExecuting() const {
  return FSection->IsExecuting();
}

bool TCreateInstallView::IsFetching() const {
  return FSection->IsFetchingIdentities() || FSection->IsFetchingProviders();
}

std::string TCreateInstallView::AppPath() const {
  return FUi->AppPathComboEdit->currentText().toStdString();
}

void TCreateInstallView::showEvent(QShowEvent* AEvent) {
  if (!FPlaced) {
    TWindowHelper::CenterOnScreen(this);
    FPlaced = true;
  }
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous())
    DoShow();
}

void TCreateInstallView::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  // The bundle may have appeared or gone while the user was elsewhere.
  if (AEvent->type() == QEvent::ActivationChange && isActiveWindow())
    CreateInstallActionUpdate();
}

void TCreateInstallView::NotarizeCheckBoxChange() {
  const bool Notarize = FUi->NotarizeCheckBox->isChecked();
  // The window's height follows (its form layout): the hidden section leaves no gap.
  FUi->NotarizeLayout->setVisible(Notarize);
  FUi->NotarizeOnlyCheckBox->setEnabled(Notarize);
  if (!Notarize)
    FUi->NotarizeOnlyCheckBox->setChecked(false);
  CreateInstallActionUpdate();
}

void TCreateInstallView::DoShow() {
  // Brought back while its job runs (from the tray, say): the form stays as the job has it.
  if (FSection->IsExecuting())
    return;
  QComboBox* Combo = FUi->AppPathComboEdit;
  Combo->clear();
  for (const std::string& Path : TTavroConfig::GetCurrent()->InstallerAppPaths)
    Combo->addItem(Q(Path));
  if (Combo->count() > 0) {
    Combo->setCurrentIndex(0);
    UpdateAppInfo();
  }
  FSection->LoadCredentials();
  FSection->FetchIdentities();
  CreateInstallActionUpdate();
}

void TCreateInstallView::AppPathChanged() {
  const std::string Path = AppPath();
  std::error_code Error;
  if (fs::is_directory(Path, Error)) {
    if (Path != FDetailsOf)
      UpdateAppInfo();
  } else if (!FDetailsOf.empty()) {
    // The details shown belong to another app: they go rather than end up in its package.
    ClearAppInfo();
    FDetailsOf.clear();
  }
  CreateInstallActionUpdate();
}

void TCreateInstallView::ClearAppInfo() {
  FUi->IdEdit->clear();
  FUi->BundleIDEdit->clear();
  FUi->VersionEdit->clear();
}

void TCreateInstallView::UpdateAppInfo() {
  ClearAppInfo();
  FDetailsOf = AppPath();
  const std::string Plist = TNotarizeSection::AppInfoPlistFile(AppPath());
  if (Plist.empty())
    return;
  TInfoPlist Info;
  Info.Parse(Plist);
  if (FUi->IdEdit->text().trimmed().isEmpty())
    FUi->IdEdit->setText(Q(Info.CFBundleIdentifier));
  if (FUi->BundleIDEdit->text().trimmed().isEmpty())
    FUi->BundleIDEdit->setText(Q(Info.CFBundleIdentifier));
  if (FUi->VersionEdit->text().trimmed().isEmpty())
    FUi->VersionEdit->setText(Q(Info.CFBundleVersion));
}

void TCreateInstallView::SelectAppActionExecute() {
  TFileDialogs::Apply(TFileDialogKind::Application, FOpenDialog);
  // Beside the app shown, else where the last one was chosen, else at home.
  const std::string Current = AppPath();
  const std::string Beside = Current.empty() ? "" : fs::path(Current).parent_path().string();
  std::error_code Error;
  FOpenDialog.Directory = !Beside.empty() && fs::is_directory(Beside, Error)
                              ? Beside
                              : TFolderMemory::StartFolder(cAppFolderPurpose);
  QPointer<TCreateInstallView> Self(this);
  FOpenDialog.ShowSheet(this, [Self](OV::TModalResult AResult, const std::string& AFile) {
    if (!Self || AResult != OV::TModalResult::OK)
      return;
    TFolderMemory::RememberFolderOf(cAppFolderPurpose, AFile);
    Self->FUi->AppPathComboEdit->setCurrentText(Q(AFile));
    Self->UpdateAppInfo();
  });
}

std::string TCreateInstallView::DisabledReason() const {
  std::error_code Error;
  const std::string App = Trimmed(FUi->AppPathComboEdit->currentText());
  // The identifier and version shown must be those of this app, read or typed for it.
  if (App.empty() || !fs::is_directory(App, Error) || AppPath() != FDetailsOf)
    return Tx(SChooseApp);
  if (Trimmed(FUi->DestPathEdit->text()).empty())
    return Tx(SEnterDestination);
  if (Trimmed(FUi->IdEdit->text()).empty())
    return Tx(SEnterPackageID);
  if (Trimmed(FUi->VersionEdit->text()).empty())
    return Tx(SEnterVersion);
  if (!FUi->NotarizeCheckBox->isChecked())
    return {};
  if (!FSection->HasCredentials(true))
    return FSection->MissingCredentialsText();
  if (Trimmed(FUi->BundleIDEdit->text()).empty())
    return Tx(SEnterBundleID);
  if (!FSection->IsCertChosen())
    return Tx(FSection->IsFetchingIdentities() ? SLookingForCertificates : SChooseCertificate);
  return FSection->ProviderMissingReason();
}

bool TCreateInstallView::IsValidInstall() const {
  return DisabledReason().empty();
}

void TCreateInstallView::CreateInstallActionUpdate() {
  const bool Executing = FSection->IsExecuting();
  // While a job runs, its lines have the status line.
  const std::string Reason = Executing ? std::string() : DisabledReason();
  FUi->CreateInstallAction->setEnabled(!Executing && Reason.empty());
  FUi->CreateInstallButton->setToolTip(Q(Reason));
  if (!Executing)
    FUi->StatusLabel->setText(Q(Reason));
}

void TCreateInstallView::CreateInstallActionExecute() {
  CreateInstallActionUpdate();
  if (!FUi->CreateInstallAction->isEnabled())
    return;
  // The packages are written into the target folder: both dialogs start there, else where the
  // last package was chosen, else at home.
  const std::string TargetPath = TTavroConfig::GetCurrent()->InstallerTargetPath;
  FOpenDialog.Directory = TFolderMemory::StartFolder(cTargetFolderPurpose, TargetPath);
  FPkgOpenDialog.Directory = TFolderMemory::StartFolder(cPackageFolderPurpose, TargetPath);
  QPointer<TCreateInstallView> Self(this);
  if (FUi->NotarizeOnlyCheckBox->isChecked()) {
    FPkgOpenDialog.ShowSheet(this, [Self](OV::TModalResult AResult, const std::string& AFile) {
      if (!Self || AResult != OV::TModalResult::OK)
        return;
      TFolderMemory::RememberFolderOf(cPackageFolderPurpose, AFile);
      Self->FSection->SetBusy(true);
      Self->UpdateNotarizeInfo(AFile);
      Self->NotarizePkg();
    });
    return;
  }
  TFileDialogs::Apply(TFileDialogKind::TargetFolder, FOpenDialog);
  FOpenDialog.ShowSheet(this, [Self](OV::TModalResult AResult, const std::string& AFolder) {
    if (!Self || AResult != OV::TModalResult::OK)
      return;
    TFolderMemory::RememberFolder(cTargetFolderPurpose, AFolder);
    TTavroConfig::Update(
        [&AFolder](TTavroConfig& AConfig) { AConfig.InstallerTargetPath = AFolder; });
    fs::path Package = BundleName(Self->AppPath());
    Package.replace_extension("pkg");
    Self->UpdateNotarizeInfo(Package.string());
    // pkgbuild replaces a package of that name without a word.
    std::error_code Error;
    if (fs::exists(Self->FNotarizeInfo.Target, Error)) {
      bool Replace = false;
      OV::TDialog::Confirm(
          FormatText(Tx(SReplaceExisting), {Self->FNotarizeInfo.Target}), true,
          [&Replace](OV::TModalResult AAnswer) { Replace = AAnswer == OV::TModalResult::Yes; });
      if (!Self || !Replace)
        return;
    }
    Self->RunGeneratePkg();
  });
}

void TCreateInstallView::UpdateNotarizeInfo(const std::string& AFileName) {
  FNeedsNotarize = FUi->NotarizeCheckBox->isChecked();
  FNotarizeInfo = TALToolInfo();
  FSection->FillCredentials(FNotarizeInfo);
  FNotarizeInfo.CertName = FSection->CertName();
  FNotarizeInfo.BundleID = FUi->BundleIDEdit->text().toStdString();
  FNotarizeInfo.Provider = FSection->Provider();
  FNotarizeInfo.StapleTicket = FUi->StapleCheckBox->isChecked();
  // An absolute name is kept as it is by the join.
  FNotarizeInfo.Target =
      (fs::path(TTavroConfig::GetCurrent()->InstallerTargetPath) / AFileName).string();
}

std::string TCreateInstallView::PkgBuildParams(const std::string& AAppPath,
                                               const std::string& ADestination,
                                               const std::string& AIdentifier,
                                               const std::string& AVersion,
                                               const std::string& AOutput) {
  const std::string Location = (fs::path(ADestination) / BundleName(AAppPath)).string();
  return "--root " + OV::QuoteParam(AAppPath) + " --install-location " + OV::QuoteParam(Location) +
         " --identifier " + OV::QuoteParam(AIdentifier) + " --version " + OV::QuoteParam(AVersion) +
         " " + OV::QuoteParam(AOutput);
}

void TCreateInstallView::RunGeneratePkg() {
  FSection->SetBusy(true);
  const std::string Params = PkgBuildParams(
      AppPath(), FUi->DestPathEdit->text().toStdString(), FUi->IdEdit->text().toStdString(),
      FUi->VersionEdit->text().toStdString(), FNotarizeInfo.Target);
  OV::TComboEditHelper::UpdateMRU(FUi->AppPathComboEdit);
  std::vector<std::string> AppPaths;
  for (int I = 0; I < FUi->AppPathComboEdit->count(); ++I)
    AppPaths.push_back(FUi->AppPathComboEdit->itemText(I).toStdString());
  TTavroConfig::Update(
      [&AppPaths](TTavroConfig& AConfig) { AConfig.InstallerAppPaths = AppPaths; });
  std::vector<std::string> Steps = {SStepBuildingPackage};
  if (FNeedsNotarize)
    for (const std::string& Step : TNotarizeSection::NotarizeSteps(FNotarizeInfo.StapleTicket))
      Steps.push_back(Step);
  FSection->Run(
      Steps,
      [Params, NeedsNotarize = FNeedsNotarize, Info = FNotarizeInfo](TToolJob::TContext& AContext) {
        TLogger::LogCmd(cPkgBuild, Params);
        std::string Output;
        const int Code = OV::TRunProcessSync::Run(
            cPkgBuild, Params, Output,
            OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Minutes)});
        if (Code != 0) {
          TLogger::Log("Package generation failed: " + Output);
          return TNotarizeSection::TJobOutcome{.Reason = TNotarizeSection::ShortReason(Output, "")};
        }
        if (!NeedsNotarize)
          return TNotarizeSection::TJobOutcome{.Success = true};
        return TNotarizeSection::Notarize(Info, AContext);
      },
      [this](const TNotarizeSection::TJobOutcome& AOutcome) { GeneratePkgComplete(AOutcome); });
}

void TCreateInstallView::NotarizePkg() {
  FSection->Run(
      TNotarizeSection::NotarizeSteps(FNotarizeInfo.StapleTicket),
      [Info = FNotarizeInfo](TToolJob::TContext& AContext) {
        return TNotarizeSection::Notarize(Info, AContext);
      },
      [this](const TNotarizeSection::TJobOutcome& AOutcome) { GeneratePkgComplete(AOutcome); });
}

std::string TCreateInstallView::OutcomeText(const TNotarizeSection::TJobOutcome& AOutcome,
                                            bool ANeedsNotarize, bool ANotarizeOnly) {
  const char* Outcome = !ANeedsNotarize ? SInstallerGenerationOutcome
                        : ANotarizeOnly ? SInstallerNotarizationOutcome
                                        : SInstallerGenerationPlusNotarizationOutcome;
  if (AOutcome.Success)
    return Format(Tx(Outcome), Tx(SOutcomeCaptionSucceeded));
  // A ticket that could not be stapled leaves a notarized package: that is no failed
  // notarization.
  std::string Text = AOutcome.OnlyStapleFailed ? Tx(SPackageNotarizedStapleFailed)
                                               : Format(Tx(Outcome), Tx(SOutcomeCaptionFailed));
  if (!AOutcome.Reason.empty())
    Text += ":\n" + AOutcome.Reason;
  return Text;
}

void TCreateInstallView::GeneratePkgComplete(const TNotarizeSection::TJobOutcome& AOutcome) {
  FSection->SetBusy(false);
  CreateInstallActionUpdate();
  const bool NotarizeOnly = FUi->NotarizeOnlyCheckBox->isChecked();
  if (AOutcome.Cancelled) {
    OV::TDialog::Information(TToolJob::CancelledText(windowTitle().toStdString(), AOutcome));
    return;
  }
  TToolJob::ShowOutcome(OutcomeText(AOutcome, FNeedsNotarize, NotarizeOnly), AOutcome.Success,
                        FNotarizeInfo.Target);
}

void TCreateInstallView::closeEvent(QCloseEvent* AEvent) {
  FSection->StoreProviderDefault();
  QWidget::closeEvent(AEvent);
}

} // namespace Tavro
