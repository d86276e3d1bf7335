#include "Tavro.View.NotarizeSection.h"

#include "OV.ThreadPool.h"
#include "OV.UIThread.h"
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Credentials.h"
#include "Tavro.Helpers.h"
#include "Tavro.Identities.h"
#include "Tavro.Logger.h"
#include "Tavro.ToolRunner.h"
#include "Tavro.View.CredentialChoice.h"
#include "Tolka.Types.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

} // namespace

void TUIGate::Post(std::function<void()> AProc) {
  if (!QCoreApplication::instance() || OV::TUIThread::IsCurrent()) {
    if (!IsClosed())
      AProc();
    return;
  }
  // Queued, never waited for: the caller may be a request thread that the UI thread is itself
  // waiting for.
  OV::TUIThread::Queue([Self = shared_from_this(), Proc = std::move(AProc)] {
    if (!Self->IsClosed())
      Proc();
  });
}

void TUIGate::Close() {
  std::lock_guard Guard(FLock);
  FClosed = true;
}

bool TUIGate::IsClosed() {
  std::lock_guard Guard(FLock);
  return FClosed;
}

TFaderRectangle::TFaderRectangle(QWidget* AParent) : QWidget(AParent) {
  // Clicks stop here instead of reaching the controls below.
  setAttribute(Qt::WA_NoMousePropagation);
}

void TFaderRectangle::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), QColor(0, 0, 0, 77));
}

TNotarizeSection::TNotarizeSection(QWidget* AWindow, const TNotarizeControls& AControls,
                                   std::string ACertPrefix, std::string ANoCertsText)
    : QObject(AWindow), FWindow(AWindow), FControls(AControls), FCertPrefix(std::move(ACertPrefix)),
      FNoCertsText(std::move(ANoCertsText)), FGate(std::make_shared<TUIGate>()),
      FJob(new TToolJob(AWindow)) {
  FControls.FaderRectangle->hide();
  TAniHelper::Display(FControls.BusyAni, false);
  TAniHelper::Display(FControls.CertsAni, false);
  TAniHelper::Display(FControls.ProvidersAni, false);
  FControls.CertComboBox->setProperty(cTagProperty, 0);
  TWindowHelper::MakeHoldToShowEye(FControls.ShowAppSpecificPasswordImage, FControls.PasswordEdit);

  for (QLineEdit* Edit : {FControls.AppleIDEdit, FControls.PasswordEdit}) {
    // Typing, deleting and pasting; the texts the window puts there itself are no edit.
    connect(Edit, &QLineEdit::textEdited, this, &TNotarizeSection::CredentialsEdited);
    connect(Edit, &QLineEdit::textChanged, this, &TNotarizeSection::Changed);
    Edit->installEventFilter(this);
  }
  FChoice = new TCredentialChoice(AWindow, FControls.AppleIDEdit, FControls.PasswordEdit);
  connect(FChoice, &TCredentialChoice::Changed, this, &TNotarizeSection::Changed);
  connect(FControls.CertComboBox, &QComboBox::currentIndexChanged, this,
          &TNotarizeSection::Changed);
  // A long identity name may not fit the field: its tip shows it whole.
  connect(FControls.CertComboBox, &QComboBox::currentTextChanged, FControls.CertComboBox,
          &QWidget::setToolTip);
  connect(FControls.ProvidersComboBox, &QComboBox::currentIndexChanged, this,
          &TNotarizeSection::Changed);
  connect(FJob, &TToolJob::Changed, this, &TNotarizeSection::JobChanged);
  // Cancel stands beside the status line, outside the veil, while a job runs.
  FStopButton = new QPushButton(Q(Tolka::Instance().Tx(SCancel)), AWindow);
  FStopButton->setObjectName("StopJobButton");
  FStopButton->setAutoDefault(false);
  FStopButton->hide();
  connect(FStopButton, &QPushButton::clicked, FJob, &TToolJob::Cancel);
  if (QWidget* Bar = FControls.StatusLabel->parentWidget())
    for (auto* Row : Bar->findChildren<QBoxLayout*>())
      if (const int At = Row->indexOf(FControls.StatusLabel); At >= 0) {
        Row->insertWidget(At + 1, FStopButton);
        break;
      }
}

TNotarizeSection::~TNotarizeSection() {
  FGate->Close();
}

void TNotarizeSection::JobChanged() {
  if (!FExecuting)
    return;
  FControls.StatusLabel->setText(FJob->StatusText());
  FStopButton->setEnabled(!FJob->IsCancelling());
}

bool TNotarizeSection::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusOut &&
      (AWatched == FControls.AppleIDEdit || AWatched == FControls.PasswordEdit))
    CredentialsLeft();
  return QObject::eventFilter(AWatched, AEvent);
}

void TNotarizeSection::CredentialsEdited() {
  FIsCredentialsChanged = true;
}

void TNotarizeSection::CredentialsLeft() {
  if (!FIsCredentialsChanged)
    return;
  FIsCredentialsChanged = false;
  // Only an Apple ID has providers to choose from: the others name the team themselves.
  if (FChoice->Kind() == TCredentialChoice::TKind::AppleID && HasCredentials(false))
    FetchProviders();
}

void TNotarizeSection::LoadCredentials() {
  const auto Config = TTavroConfig::GetCurrent();
  FControls.AppleIDEdit->setText(Q(Config->AppleIDDefault));
  FControls.PasswordEdit->setText(Q(TCredentials::DefaultPassword(*Config)));
  FIsCredentialsChanged = false;
  FChoice->Load(*Config);
  if (FChoice->Kind() == TCredentialChoice::TKind::AppleID && HasCredentials(false))
    FetchProviders();
}

bool TNotarizeSection::HasCredentials(bool ATrimmed) const {
  return FChoice->IsComplete(ATrimmed);
}

std::string TNotarizeSection::MissingCredentialsText() const {
  return FChoice->MissingText();
}

void TNotarizeSection::FillCredentials(TALToolInfo& AInfo) const {
  FChoice->Fill(AInfo);
}

void TNotarizeSection::FetchIdentities() {
  ++FIdentityFetches;
  TAniHelper::Display(FControls.CertsAni, true);
  QPointer<TNotarizeSection> Self(this);
  TIdentitiesFetcher::Fetch([Self](TIdentities AIdentities) {
    if (Self)
      Self->IdentitiesFetched(AIdentities);
  });
}

void TNotarizeSection::IdentitiesFetched(const TIdentities& AIdentities) {
  FIdentities = AIdentities;
  FillCertificates();
  if (--FIdentityFetches <= 0) {
    FIdentityFetches = 0;
    TAniHelper::Display(FControls.CertsAni, false);
  }
  emit Changed();
}

void TNotarizeSection::FillCertificates() {
  QComboBox* Combo = FControls.CertComboBox;
  const QVariant Chosen = Combo->currentData(cTagStringRole);
  Combo->setProperty(cTagProperty, 0);
  Combo->clear();
  for (const TIdentity& Identity : FIdentities) {
    if (Identity.Description.rfind(FCertPrefix, 0) == 0) {
      Combo->addItem(Q(TExpiryHelper::IdentityCaption(Identity.Description, Identity.Expiry)),
                     Q(Identity.Description));
      const TExpiryHelper::TState State = TExpiryHelper::State(Identity.Expiry);
      const int At = Combo->count() - 1;
      Combo->setItemData(At, TExpiryHelper::Foreground(State, Combo->palette()),
                         Qt::ForegroundRole);
      Combo->setItemData(At, TExpiryHelper::Font(State, Combo->font()), Qt::FontRole);
    }
  }
  if (Combo->count() == 0) {
    Combo->addItem(Q(FNoCertsText));
    Combo->setProperty(cTagProperty, 1);
  }
  // The choice stays when the identity is listed again.
  const int Again = Chosen.isValid() ? Combo->findData(Chosen, cTagStringRole) : -1;
  Combo->setCurrentIndex(std::max(Again, 0));
  FitCertificateField();
}

void TNotarizeSection::FitCertificateField() {
  QComboBox* Combo = FControls.CertComboBox;
  int Widest = 0;
  for (int I = 0; I < Combo->count(); ++I) {
    // An item in its own font (bold when it expires soon) is wider than in the field's.
    const QVariant Font = Combo->itemData(I, Qt::FontRole);
    const QFontMetrics Metrics(Font.canConvert<QFont>() ? Font.value<QFont>() : Combo->font());
    Widest = std::max({Widest, Metrics.horizontalAdvance(Combo->itemText(I)),
                       Combo->fontMetrics().horizontalAdvance(Combo->itemText(I))});
  }
  QStyleOptionComboBox Option;
  Option.initFrom(Combo);
  const int Needed = Combo->style()
                         ->sizeFromContents(QStyle::CT_ComboBox, &Option,
                                            QSize(Widest, Combo->fontMetrics().height()), Combo)
                         .width();
  Combo->setMinimumWidth(
      std::min(Needed, cMaxCertificateChars * Combo->fontMetrics().averageCharWidth()));
}

void TNotarizeSection::SetCertKind(std::string ACertPrefix, std::string ANoCertsText) {
  if (ACertPrefix == FCertPrefix && ANoCertsText == FNoCertsText)
    return;
  FCertPrefix = std::move(ACertPrefix);
  FNoCertsText = std::move(ANoCertsText);
  if (FIdentityFetches == 0 && FControls.CertComboBox->count() > 0)
    FillCertificates();
  emit Changed();
}

void TNotarizeSection::FetchProviders() {
  FControls.ProvidersComboBox->clear();
  FControls.ProvidersComboBox->setPlaceholderText({});
  FControls.ProvidersComboBox->setToolTip({});
  TALToolInfo Info;
  Info.AppleID = FControls.AppleIDEdit->text().toStdString();
  Info.Password = FControls.PasswordEdit->text().toStdString();
  TAniHelper::Display(FControls.ProvidersAni, true);
  ++FProviderFetches;
  const int Generation = ++FProviderGeneration;
  const int KeyColumn = TTavroConfig::GetCurrent()->ProviderKeyColumn;
  // The gate runs the delivery only while this section still exists.
  const bool Started =
      OV::TThreadPool::Blocking().Post([this, Gate = FGate, Info, KeyColumn, Generation] {
        std::vector<TProvider> Providers;
        std::string Output;
        int Result = TALTool::cStepFailed;
        try {
          Result = TALTool::GetProviders(Info, KeyColumn, Providers, Output);
        } catch (const std::exception& E) {
          TLogger::Log(std::string("List Providers: ") + E.what(), TLogLevel::Error);
          Output = E.what();
        }
        Gate->Post([this, Generation, Result, Providers, AppleID = Info.AppleID,
                    Reason = ShortReason(Output, Info.Password)] {
          ProvidersFetched(Generation, Result, Providers, AppleID, Reason);
        });
      });
  if (!Started)
    ProvidersFetched(Generation, TALTool::cStepFailed, {}, Info.AppleID, OV::cNoThreadMessage);
}

void TNotarizeSection::ProvidersFetched(int AGeneration, int AResult,
                                        const std::vector<TProvider>& AProviders,
                                        const std::string& AAppleID, const std::string& AReason) {
  --FProviderFetches;
  // A lookup for credentials that were edited since then; the later one fills the list.
  if (AGeneration != FProviderGeneration)
    return;
  TAniHelper::Display(FControls.ProvidersAni, false);
  if (AResult != 0) {
    TLogger::Log("The providers of " + AAppleID + " could not be listed (exit code " +
                 std::to_string(AResult) + "); the Providers list stays empty");
    // Said in the window too: an empty list alone does not tell that the lookup failed.
    FControls.ProvidersComboBox->setPlaceholderText(Q(Tolka::Instance().Tx(SProvidersNotListed)));
    FControls.ProvidersComboBox->setToolTip(Q(AReason));
    emit Changed();
    return;
  }
  QComboBox* Combo = FControls.ProvidersComboBox;
  int Selected = -1;
  const std::string Default = TTavroConfig::GetCurrent()->ProviderDefault;
  for (const TProvider& Provider : AProviders) {
    Combo->addItem(Q(Provider.DisplayValue()), Q(Provider.KeyValue));
    // Closing remembers the entry's key value, which is the short name only for key column 1.
    if (Provider.ShortName == Default ||
        (!Provider.KeyValue.empty() && Provider.KeyValue == Default))
      Selected = Combo->count() - 1;
  }
  Combo->setCurrentIndex(Selected);
  emit Changed();
}

std::string TNotarizeSection::AppInfoPlistFile(const std::string& AAppPath) {
  if (AAppPath.empty())
    return {};
  std::error_code Error;
  for (const char* Name : {"Contents/Info.plist", "Contents/info.plist"}) {
    const fs::path File = fs::path(AAppPath) / Name;
    if (fs::is_regular_file(File, Error))
      return File.string();
  }
  return {};
}

bool TNotarizeSection::IsCertChosen() const {
  return FControls.CertComboBox->currentIndex() >= 0 &&
         FControls.CertComboBox->property(cTagProperty).toInt() == 0;
}

std::string TNotarizeSection::CertName() const {
  return FControls.CertComboBox->currentData(cTagStringRole).toString().toStdString();
}

std::string TNotarizeSection::Provider() const {
  return FControls.ProvidersComboBox->currentData(cTagStringRole).toString().toStdString();
}

bool TNotarizeSection::StoreProviderDefault() {
  if (FControls.ProvidersComboBox->currentIndex() < 0)
    return false;
  TTavroConfig::Update(
      [Chosen = Provider()](TTavroConfig& AConfig) { AConfig.ProviderDefault = Chosen; });
  return true;
}

bool TNotarizeSection::IsExecuting() const {
  return FExecuting;
}

void TNotarizeSection::SetBusy(bool ABusy) {
  FExecuting = ABusy;
  FStopButton->setVisible(ABusy);
  FStopButton->setEnabled(ABusy);
  // The veil takes the clicks; disabling the controls below keeps the keyboard out too.
  FControls.ControlsLayout->setEnabled(!ABusy);
  FControls.FaderRectangle->setVisible(ABusy);
  if (ABusy)
    FControls.FaderRectangle->raise();
  TAniHelper::Display(FControls.BusyAni, ABusy);
  emit Changed();
}

void TNotarizeSection::Run(std::vector<std::string> ASteps, TToolJob::TWork AWork,
                           std::function<void(const TJobOutcome&)> ADone) {
  FJob->Start(std::move(ASteps), std::move(AWork), std::move(ADone), FNotarizationClock);
  JobChanged();
}

std::vector<std::string> TNotarizeSection::NotarizeSteps(bool AStaple) {
  std::vector<std::string> Steps = {SStepSigning, SStepUploading, SStepWaitingForApple};
  if (AStaple)
    Steps.push_back(SStepStapling);
  return Steps;
}

TNotarizeSection::TJobOutcome TNotarizeSection::Notarize(const TALToolInfo& AInfo,
                                                         TToolJob::TContext& AContext) {
  std::string Output;
  bool Accepted = false;
  TALTool Tool(AContext.Clock());
  Tool.SetOnStep([&AContext](TALTool::TStep AStep) {
    switch (AStep) {
    case TALTool::TStep::Signing:
      return AContext.Step(SStepSigning);
    case TALTool::TStep::Uploading:
      return AContext.Step(SStepUploading);
    case TALTool::TStep::Waiting:
      return AContext.Step(SStepWaitingForApple);
    case TALTool::TStep::Stapling:
      return AContext.Step(SStepStapling);
    }
  });
  const int Result = Tool.Notarize(AInfo, Output, &Accepted);
  if (Result == 0)
    return {.Success = true};
  return {.Reason = ShortReason(Output, AInfo.Password), .OnlyStapleFailed = Accepted};
}

std::string TNotarizeSection::ProviderMissingReason() const {
  // A keychain profile and an API key name their team themselves.
  if (FChoice->Kind() != TCredentialChoice::TKind::AppleID)
    return {};
  if (FControls.ProvidersComboBox->currentIndex() >= 0 && !Provider().empty())
    return {};
  return Tolka::Instance().Tx(FProviderFetches > 0 ? SLookingForProviders : SChooseProvider);
}

std::string TNotarizeSection::ShortReason(const std::string& AOutput, const std::string& ASecret) {
  // The reason comes last in a tool's output; a message box has room for a few lines.
  constexpr size_t cLines = 6;
  constexpr qsizetype cLineLength = 200;
  QStringList Lines;
  for (const QString& Line : Q(TToolRunner::MaskSecret(AOutput, ASecret)).split('\n'))
    if (!Line.trimmed().isEmpty())
      Lines << (Line.size() > cLineLength ? Line.left(cLineLength) + "\u2026" : Line.trimmed());
  if (static_cast<size_t>(Lines.size()) > cLines)
    Lines = Lines.mid(Lines.size() - static_cast<qsizetype>(cLines));
  return Lines.join('\n').toStdString();
}

} // namespace Tavro
