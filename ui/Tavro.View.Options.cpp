#include "Tavro.View.Options.h"

#include "OV.DialogService.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LoginItem.h"
#include "Tavro.AccessPolicy.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Consts.h"
#include "Tavro.Core.h"
#include "Tavro.Credentials.h"
#include "Tavro.FormLayout.h"
#include "Tavro.Helpers.h"
#include "Tavro.View.CredentialChoice.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Options.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace Tavro {

namespace {

// The width at which AEdit shows AText whole: the text, the edit's own margins around it (two
// pixels a side and the cursor), and the frame the style draws.
int WidthToShow(const QLineEdit* AEdit, const QString& AText) {
  const QMargins Margins = AEdit->textMargins();
  // A text 180 pixels wide without text margins gives 180 + 4 + 1 = 185, to which the style then
  // adds its frame.
  const int TextWidth =
      AEdit->fontMetrics().horizontalAdvance(AText) + 2 * 2 + 1 + Margins.left() + Margins.right();
  QStyleOptionFrame Option;
  Option.initFrom(AEdit);
  // Has to be set before sizeFromContents, as a style may take the frame's width from the option
  // rather than ask for it again.
  Option.lineWidth = AEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &Option, AEdit);
  return AEdit->style()
      ->sizeFromContents(QStyle::CT_LineEdit, &Option, QSize(TextWidth, AEdit->height()), AEdit)
      .width();
}

// Puts one entry on each line, the form that AllowedClients() splits again; an empty list gives an
// empty text.
QString JoinLines(const std::vector<std::string>& ALines) {
  QStringList Lines;
  for (const auto& Line : ALines)
    Lines << QString::fromStdString(Line);
  return Lines.join('\n');
}

} // namespace

TOptionsView::TOptionsView(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FUi(new Ui::TOptionsView) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  TWindowHelper::Translate(this);

  for (QLineEdit* Edit : {FUi->PortEdit, FUi->NotarizationSleepTimeEdit}) {
    // Refuses every text that is not digits, typed or pasted, and leaves the editing keys
    // (Backspace, Delete, arrows, selection, clipboard) alone.
    Edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Edit));
    connect(Edit, &QLineEdit::textChanged, this, &TOptionsView::OKActionUpdate);
  }
  SizeCredentialEdits();
  FChoice = new TCredentialChoice(this, FUi->AppleIDEdit, FUi->AppSpecificPasswordEdit);
  connect(FChoice, &TCredentialChoice::Changed, this, &TOptionsView::OKActionUpdate);
  KeepRoomForReason();
  // After the choice of credentials has added its rows.
  TFormLayout::Install(this, {FUi->ServerLayout, FUi->NetworkLayout});
  // The window opens ready for the port; Tab walks the controls in reading order (the tab stops
  // of the form), and the page that holds them is no stop of its own (its focus policy).
  FUi->PortEdit->setFocus();

  TWindowHelper::MakeHoldToShowEye(FUi->ShowAppSpecificPasswordImage, FUi->AppSpecificPasswordEdit);
  TWindowHelper::MakeHoldToShowEye(FUi->ShowAccessTokenImage, FUi->AccessTokenEdit);
  connect(FUi->CopyTokenButton, &QPushButton::clicked, this, &TOptionsView::CopyTokenButtonClick);
  connect(FUi->AccessTokenEdit, &QLineEdit::textChanged, this, &TOptionsView::CopyTokenUpdate);
  CopyTokenUpdate();

  connect(FUi->BindAddressEdit, &QLineEdit::textChanged, this, &TOptionsView::OKActionUpdate);
  connect(FUi->AllowedClientsEdit, &QPlainTextEdit::textChanged, this,
          &TOptionsView::OKActionUpdate);
  connect(FUi->GenerateTokenButton, &QPushButton::clicked, this,
          &TOptionsView::GenerateTokenButtonClick);

  connect(FUi->OKAction, &QAction::changed, this,
          [this] { FUi->OKButton->setEnabled(FUi->OKAction->isEnabled()); });
  connect(FUi->OKAction, &QAction::triggered, this, &TOptionsView::OKActionExecute);
  connect(FUi->OKButton, &QPushButton::clicked, FUi->OKAction, &QAction::trigger);
  connect(FUi->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  OKActionUpdate();
}

TOptionsView::~TOptionsView() = default;

// Gives -1 for what is no int: an empty text, but also digits that overflow, such as 99999999999,
// which the validator lets through. Base 10 is fixed, so "080" is 80 and not an octal number.
int TOptionsView::ReadNumber(const QString& AText) {
  bool Ok = false;
  const int Value = AText.toInt(&Ok, 10);
  return Ok ? Value : -1;
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored. They must not reach DoShow, which would overwrite edits in progress with the stored
// settings.
void TOptionsView::showEvent(QShowEvent* AEvent) {
  // A dialog without a parent would otherwise open on the primary screen, not the user's.
  if (!AEvent->spontaneous() && !parentWidget())
    TWindowHelper::CenterOnScreen(this);
  QDialog::showEvent(AEvent);
  if (!AEvent->spontaneous())
    DoShow();
}

namespace {
// The service's advice for a taken port names the Options window; in the window it points to the
// port field below. Replaced before the whole text is translated (SPortInUse).
constexpr const char* cPortTakenAdviceBelow =
    "; choose another port below, or stop the other program";
} // namespace

std::string TOptionsView::StartErrorText(const std::string& ACoreError) {
  std::string Text = ACoreError;
  const std::string Advice = TCore::cPortTakenAdvice;
  if (Text.size() >= Advice.size() &&
      Text.compare(Text.size() - Advice.size(), Advice.size(), Advice) == 0)
    Text.replace(Text.size() - Advice.size(), Advice.size(), cPortTakenAdviceBelow);
  return TranslateFilledText(Text, {SPortInUse, SPortOutOfRange, SBindAddressNotIP});
}

// An empty text hides the label, so it takes no room when there is nothing to report.
void TOptionsView::SetStartError(const std::string& AText) {
  FUi->StartErrorLabel->setText(QString::fromStdString(AText));
  FUi->StartErrorLabel->setVisible(!AText.empty());
}

void TOptionsView::KeepRoomForReason() {
  QLabel* Reason = FUi->OKReasonLabel;
  // Shown or hidden, the line keeps its room beside the buttons: nothing moves when it comes.
  QSizePolicy Policy = Reason->sizePolicy();
  Policy.setRetainSizeWhenHidden(true);
  Reason->setSizePolicy(Policy);
  // The port's range on one line in every language; longer reasons wrap beside the buttons.
  Reason->ensurePolished();
  const QString PortRange = QString::fromStdString(Tolka::Instance().Tx(SPortRange));
  const QMargins Margins = Reason->contentsMargins();
  Reason->setMinimumWidth(Reason->fontMetrics().horizontalAdvance(PortRange) +
                          2 * Reason->margin() + Margins.left() + Margins.right() + 1);
}

void TOptionsView::SizeCredentialEdits() {
  QLineEdit* Password = FUi->AppSpecificPasswordEdit;
  const QString Widest = QString::fromLatin1(cWidestPassword);
  const QChar Bullet(
      Password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, Password));
  const QString Masked(Widest.size(), Bullet);
  FUi->AppleIDEdit->setMinimumWidth(
      WidthToShow(FUi->AppleIDEdit, QString::fromLatin1(cWidestAppleID)));
  // Masked, or shown while the eye is held: the password fits either way.
  Password->setMinimumWidth(std::max(WidthToShow(Password, Widest), WidthToShow(Password, Masked)));
  // The token, as long as a password, beside its buttons.
  FUi->AccessTokenEdit->setMinimumWidth(Password->minimumWidth());
}

void TOptionsView::DoShow() {
  const auto Config = TTavroConfig::GetCurrent();
  FUi->PortEdit->setText(QString::number(Config->Port < 1 ? cDefaultPort : Config->Port));
  FUi->NotarizationSleepTimeEdit->setText(QString::number(Config->NotarizationSleepTime));
  FUi->ShowLogOnNewCheckBox->setChecked(Config->ShowMessagesWindowOnNew);
  FUi->ObscurePasswordsCheckBox->setChecked(Config->ObscurePasswordsInMessages);
  FUi->DeepDiagCheckBox->setChecked(Config->ShowDeepDiagnostics);
  FUi->AppleIDEdit->setText(QString::fromStdString(Config->AppleIDDefault));
  // The password is shown from where it is kept: the secret store, or options.json without one.
  FShownPassword = TCredentials::DefaultPassword(*Config);
  FUi->AppSpecificPasswordEdit->setText(QString::fromStdString(FShownPassword));
  FChoice->Load(*Config);
  FUi->BindAddressEdit->setText(QString::fromStdString(Config->BindAddress));
  FUi->AllowedClientsEdit->setPlainText(JoinLines(Config->AllowedClients));
  FUi->AccessTokenEdit->setText(QString::fromStdString(Config->AccessToken));
  ShowStartAtLogin();
  OKActionUpdate();
}

// Used for the check as well as for saving, so the ranges stored are split exactly as the ones
// validated.
std::vector<std::string> TOptionsView::AllowedClients() const {
  return TAccessPolicy::SplitRanges(FUi->AllowedClientsEdit->toPlainText().toStdString());
}

// Puts the token only into the edit; it enters the settings with OK and is dropped on Cancel. The
// text change also updates the copy button.
void TOptionsView::GenerateTokenButtonClick() {
  FUi->AccessTokenEdit->setText(QString::fromStdString(TAccessPolicy::NewToken()));
}

std::string TOptionsView::DisabledReason() const {
  const int Port = ReadNumber(FUi->PortEdit->text());
  if (Port < 1 || Port > cMaxPort)
    return Tolka::Instance().Tx(SPortRange);
  if (ReadNumber(FUi->NotarizationSleepTimeEdit->text()) < cMinNotarizationSleepTime)
    return Tolka::Instance().Tx(SSleepTimeRange);
  const std::string BindAddress = FUi->BindAddressEdit->text().trimmed().toStdString();
  if (!BindAddress.empty() && !TAccessPolicy::IsAddress(BindAddress))
    return Tolka::Instance().Tx(SBindAddressInvalid);
  for (const auto& Range : AllowedClients())
    if (!TAccessPolicy::IsAddressRange(Range))
      return Tolka::Instance().Tx(SAllowedClientsInvalid);
  // No credentials at all is a choice; half of a profile or a key is not.
  if (FChoice->Kind() != TCredentialChoice::TKind::AppleID && !FChoice->IsComplete(true))
    return FChoice->MissingText();
  if (FChoice->Kind() == TCredentialChoice::TKind::ApiKey) {
    TALToolInfo Key;
    FChoice->Fill(Key);
    std::string Problem;
    if (!TApiKeyFile::Check({Key.ApiKeyID, Key.ApiIssuerID, Key.ApiKeyPath}, Problem))
      return Problem;
  }
  return {};
}

void TOptionsView::OKActionUpdate() {
  const QString Reason = QString::fromStdString(DisabledReason());
  FUi->OKAction->setEnabled(Reason.isEmpty());
  FUi->OKButton->setToolTip(Reason);
  FUi->OKReasonLabel->setText(Reason);
  FUi->OKReasonLabel->setVisible(!Reason.isEmpty());
}

// When a service already starts the program at login, the box is locked and the note appears.
// ApplyStartAtLogin takes the locked box as a sign to leave the login item alone.
void TOptionsView::ShowStartAtLogin() {
  const bool ServiceStarts = OV::TLoginItem::ServiceStartsAtLogin();
  FUi->StartAtLoginCheckBox->setChecked(OV::TLoginItem::IsEnabled());
  FUi->StartAtLoginCheckBox->setEnabled(!ServiceStarts);
  FUi->StartAtLoginNoteLabel->setVisible(ServiceStarts);
}

bool TOptionsView::ApplyStartAtLogin() {
  const bool Wanted = FUi->StartAtLoginCheckBox->isChecked();
  if (!FUi->StartAtLoginCheckBox->isEnabled() || Wanted == OV::TLoginItem::IsEnabled())
    return true;
  std::string Error;
  if (OV::TLoginItem::SetEnabled(Wanted, OV::Platform::ExecutablePath(), Error))
    return true;
  // What failed in the user's language; why, in the system's words.
  OV::TDialog::General(Tolka::Instance().Tx(SStartAtLoginNotChanged) + "\n" + Error,
                       OV::TMsgDlgType::Error);
  return false;
}

void TOptionsView::OKActionExecute() {
  if (!FUi->OKAction->isEnabled() || !ApplyStartAtLogin())
    return;
  std::string SaveError;
  TTavroConfig::Update(
      [this](TTavroConfig& AConfig) {
        AConfig.Port = ReadNumber(FUi->PortEdit->text());
        AConfig.NotarizationSleepTime = ReadNumber(FUi->NotarizationSleepTimeEdit->text());
        AConfig.ShowDeepDiagnostics = FUi->DeepDiagCheckBox->isChecked();
        AConfig.ShowMessagesWindowOnNew = FUi->ShowLogOnNewCheckBox->isChecked();
        AConfig.ObscurePasswordsInMessages = FUi->ObscurePasswordsCheckBox->isChecked();
        FChoice->Store(AConfig);
        AConfig.BindAddress = FUi->BindAddressEdit->text().trimmed().toStdString();
        AConfig.AllowedClients = AllowedClients();
        AConfig.AccessToken = FUi->AccessTokenEdit->text().trimmed().toStdString();
      },
      &SaveError);
  if (!SaveError.empty()) {
    // The edits stay in the window, so the user can try again or cancel.
    OV::TDialog::General(Tolka::Instance().Tx(SOptionsNotSaved) + "\n" + SaveError,
                         OV::TMsgDlgType::Error);
    return;
  }
  if (!StorePassword())
    return;
  accept();
}

bool TOptionsView::StorePassword() {
  const std::string AppleID = FUi->AppleIDEdit->text().toStdString();
  const std::string Password = FUi->AppSpecificPasswordEdit->text().toStdString();
  if (FChoice->Kind() != TCredentialChoice::TKind::AppleID || Password == FShownPassword ||
      AppleID.empty())
    return true;
  std::string Note, Problem;
  const bool Kept = Password.empty()
                        ? TCredentials::ForgetDefaultPassword(AppleID, Problem)
                        : TCredentials::StoreDefaultPassword(AppleID, Password, Note, Problem);
  if (Kept)
    return true;
  OV::TDialog::General(Tolka::Instance().Tx(SOptionsNotSaved) + "\n" + Problem,
                       OV::TMsgDlgType::Error);
  return false;
}

// A token of blanks alone counts as none, because copying trims it to an empty text.
void TOptionsView::CopyTokenUpdate() {
  FUi->CopyTokenButton->setEnabled(!FUi->AccessTokenEdit->text().trimmed().isEmpty());
}

void TOptionsView::CopyTokenButtonClick() {
  // A masked edit refuses to copy its text, so the button does it.
  if (QClipboard* Clipboard = QGuiApplication::clipboard())
    Clipboard->setText(FUi->AccessTokenEdit->text().trimmed());
}

} // namespace Tavro
