#include "Tavro.View.Options.h"

#include "OV.DialogService.h"
#include "Tavro.AccessPolicy.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.h"
#include "Tavro.Helpers.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Options.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QShowEvent>

namespace Tavro {

namespace {

bool IsDigit(const QString& AText) {
  return AText.size() == 1 && AText[0] >= '0' && AText[0] <= '9';
}

// Keys that move between controls or close the window edit nothing, so they keep their usual
// meaning in the numeric edits too.
bool IsNavigationKey(int AKey) {
  switch (AKey) {
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Escape:
    return true;
  default:
    return false;
  }
}

QString JoinLines(const std::vector<std::string>& ALines) {
  QStringList Lines;
  for (const auto& Line : ALines)
    Lines << QString::fromStdString(Line);
  return Lines.join('\n');
}

} // namespace

TOptionsView::TOptionsView(QWidget* AOwner)
    : QDialog(AOwner), FUi(new Ui::TOptionsView), FConfig(TTavroConfig::GetCurrent()) {
  FUi->setupUi(this);
  Tolka::Instance().Translate(this);

  for (QLineEdit* Edit : {FUi->PortEdit, FUi->NotarizationSleepTimeEdit}) {
    Edit->installEventFilter(this);
    // Pasted text has to be digits as well.
    Edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Edit));
    connect(Edit, &QLineEdit::textChanged, this, &TOptionsView::OKActionUpdate);
  }

  FUi->ShowAppSpecificPasswordImage->setPixmap(
      TImageHelper::Pixmap("eye", {16, 16}, devicePixelRatioF()));
  FUi->ShowAppSpecificPasswordImage->installEventFilter(this);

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

int TOptionsView::ReadNumber(const QString& AText) {
  bool Ok = false;
  const int Value = AText.toInt(&Ok, 10);
  return Ok ? Value : -1;
}

void TOptionsView::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (!AEvent->spontaneous())
    DoShow();
}

void TOptionsView::DoShow() {
  FUi->PortEdit->setText(QString::number(FConfig->Port < 1 ? cDefaultPort : FConfig->Port));
  FUi->NotarizationSleepTimeEdit->setText(QString::number(FConfig->NotarizationSleepTime));
  FUi->ShowLogOnNewCheckBox->setChecked(FConfig->ShowMessagesWindowOnNew);
  FUi->ObscurePasswordsCheckBox->setChecked(FConfig->ObscurePasswordsInMessages);
  FUi->DeepDiagCheckBox->setChecked(FConfig->ShowDeepDiagnostics);
  FUi->AppleIDEdit->setText(QString::fromStdString(FConfig->AppleIDDefault));
  FUi->AppSpecificPasswordEdit->setText(
      QString::fromStdString(FConfig->AppSpecificPasswordDefault));
  FUi->BindAddressEdit->setText(QString::fromStdString(FConfig->BindAddress));
  FUi->AllowedClientsEdit->setPlainText(JoinLines(FConfig->AllowedClients));
  FUi->AccessTokenEdit->setText(QString::fromStdString(FConfig->AccessToken));
  OKActionUpdate();
}

std::vector<std::string> TOptionsView::AllowedClients() const {
  return TAccessPolicy::SplitRanges(FUi->AllowedClientsEdit->toPlainText().toStdString());
}

// An empty bind address stands for the listener's usual one.
bool TOptionsView::IsNetworkValid() const {
  const std::string BindAddress = FUi->BindAddressEdit->text().trimmed().toStdString();
  if (!BindAddress.empty() && !TAccessPolicy::IsAddress(BindAddress))
    return false;
  for (const auto& Range : AllowedClients())
    if (!TAccessPolicy::IsAddressRange(Range))
      return false;
  return true;
}

void TOptionsView::GenerateTokenButtonClick() {
  FUi->AccessTokenEdit->setText(QString::fromStdString(TAccessPolicy::NewToken()));
}

void TOptionsView::OKActionUpdate() {
  const int Port = ReadNumber(FUi->PortEdit->text());
  const int SleepTime = ReadNumber(FUi->NotarizationSleepTimeEdit->text());
  FUi->OKAction->setEnabled(Port >= 1 && Port <= cMaxPort &&
                            SleepTime >= cMinNotarizationSleepTime && IsNetworkValid());
}

void TOptionsView::OKActionExecute() {
  if (!FUi->OKAction->isEnabled())
    return;
  FConfig->Port = ReadNumber(FUi->PortEdit->text());
  FConfig->NotarizationSleepTime = ReadNumber(FUi->NotarizationSleepTimeEdit->text());
  FConfig->ShowDeepDiagnostics = FUi->DeepDiagCheckBox->isChecked();
  FConfig->ShowMessagesWindowOnNew = FUi->ShowLogOnNewCheckBox->isChecked();
  FConfig->ObscurePasswordsInMessages = FUi->ObscurePasswordsCheckBox->isChecked();
  FConfig->AppleIDDefault = FUi->AppleIDEdit->text().toStdString();
  FConfig->AppSpecificPasswordDefault = FUi->AppSpecificPasswordEdit->text().toStdString();
  FConfig->BindAddress = FUi->BindAddressEdit->text().trimmed().toStdString();
  FConfig->AllowedClients = AllowedClients();
  FConfig->AccessToken = FUi->AccessTokenEdit->text().trimmed().toStdString();
  try {
    FConfig->Save();
  } catch (const std::exception& E) {
    // The edits stay in the window, so the user can try again or cancel.
    OV::TDialog::General(E.what(), OV::TMsgDlgType::Error);
    return;
  }
  accept();
}

bool TOptionsView::NotarizationSleepTimeEditKeyDown(const QKeyEvent* AEvent) {
  return !IsDigit(AEvent->text()) && !IsNavigationKey(AEvent->key());
}

void TOptionsView::ShowPassword(bool AValue) {
  FUi->AppSpecificPasswordEdit->setEchoMode(AValue ? QLineEdit::Normal : QLineEdit::Password);
}

bool TOptionsView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FUi->PortEdit || AWatched == FUi->NotarizationSleepTimeEdit) {
    if (AEvent->type() == QEvent::KeyPress)
      return NotarizationSleepTimeEditKeyDown(static_cast<QKeyEvent*>(AEvent));
  } else if (AWatched == FUi->ShowAppSpecificPasswordImage) {
    if (AEvent->type() == QEvent::MouseButtonPress)
      ShowPassword(true);
    else if (AEvent->type() == QEvent::MouseButtonRelease)
      ShowPassword(false);
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

} // namespace Tavro
