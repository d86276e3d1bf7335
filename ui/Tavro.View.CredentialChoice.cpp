/*
 * Adds rows to a window's existing grid so that the user can pick one of three kinds of
 * credentials, and moves the values between those rows, the settings and a tool's parameters. The
 * constructor finds the grid, makes room in it, builds the rows and gathers the widgets of each
 * kind. From then on the combo's current item is the sole record of the kind: showing rows,
 * checking them, filling and storing all ask Kind() for it. Load brings the settings in, Store
 * writes them back, and Fill hands the chosen kind to a TALToolInfo.
 */
#include "Tavro.View.CredentialChoice.h"

#include "Tavro.Consts.Text.h"
#include "Tolka.Types.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace Tavro {

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

std::string Tx(const std::string& AText) {
  return Tolka::Instance().Tx(AText);
}

// Searches nested layouts to any depth, since a form may wrap an edit and its button in a layout
// of their own.
bool Holds(QLayout* ALayout, QWidget* AWidget) {
  for (int I = 0; I < ALayout->count(); ++I) {
    QLayoutItem* Item = ALayout->itemAt(I);
    if (Item->widget() == AWidget || (Item->layout() && Holds(Item->layout(), AWidget)))
      return true;
  }
  return false;
}

// The grid row that holds AWidget, directly or in a layout of its own; -1 when none does.
int RowOf(QGridLayout* Grid, QWidget* AWidget) {
  for (int I = 0; I < Grid->count(); ++I) {
    QLayoutItem* Item = Grid->itemAt(I);
    if (Item->widget() == AWidget || (Item->layout() && Holds(Item->layout(), AWidget))) {
      int Row, Column, RowSpan, ColumnSpan;
      Grid->getItemPosition(I, &Row, &Column, &RowSpan, &ColumnSpan);
      return Row;
    }
  }
  return -1;
}

// Goes down into nested layouts; a spacer is neither widget nor layout and adds nothing.
void CollectWidgets(QLayoutItem* AItem, std::vector<QWidget*>& AWidgets) {
  if (AItem->widget())
    AWidgets.push_back(AItem->widget());
  else if (QLayout* Layout = AItem->layout())
    for (int I = 0; I < Layout->count(); ++I)
      CollectWidgets(Layout->itemAt(I), AWidgets);
}

// A widget that spans several columns is found once for each of them, so the list can hold
// duplicates. That does no harm to setVisible, which is what the lists are used for.
std::vector<QWidget*> WidgetsOfRow(QGridLayout* Grid, int ARow) {
  std::vector<QWidget*> Widgets;
  for (int Column = 0; Column < Grid->columnCount(); ++Column)
    if (QLayoutItem* Item = Grid->itemAtPosition(ARow, Column))
      CollectWidgets(Item, Widgets);
  return Widgets;
}

// Moves every item at row AFrom or below down by ACount rows, to make room.
void MakeRoom(QGridLayout* Grid, int AFrom, int ACount) {
  std::vector<std::tuple<QLayoutItem*, int, int, int, int>> Moved;
  // Counts down because takeAt closes the gap and shifts the later indexes. Items are put back
  // only after the loop, so none is met and moved twice.
  for (int I = Grid->count() - 1; I >= 0; --I) {
    int Row, Column, RowSpan, ColumnSpan;
    Grid->getItemPosition(I, &Row, &Column, &RowSpan, &ColumnSpan);
    if (Row >= AFrom)
      Moved.emplace_back(Grid->takeAt(I), Row + ACount, Column, RowSpan, ColumnSpan);
  }
  for (const auto& [Item, Row, Column, RowSpan, ColumnSpan] : Moved)
    Grid->addItem(Item, Row, Column, RowSpan, ColumnSpan);
}

std::string Text(const QLineEdit* AEdit, bool ATrimmed = true) {
  return (ATrimmed ? AEdit->text().trimmed() : AEdit->text()).toStdString();
}

// The first match wins, and a grid that holds the edit only through a nested layout counts too.
QGridLayout* GridHolding(QWidget* AWindow, QWidget* AWidget) {
  for (QGridLayout* Grid : AWindow->findChildren<QGridLayout*>())
    if (RowOf(Grid, AWidget) >= 0)
      return Grid;
  return nullptr;
}

} // namespace

TCredentialChoice::TCredentialChoice(QWidget* AWindow, QLineEdit* AAppleIDEdit,
                                     QLineEdit* APasswordEdit)
    : QObject(AWindow), FAppleIDEdit(AAppleIDEdit), FPasswordEdit(APasswordEdit) {
  QGridLayout* Grid = GridHolding(AWindow, AAppleIDEdit);
  // Thrown before any row is added, so the window's layout is still as it was.
  if (!Grid)
    throw std::logic_error("no grid of the window holds its Apple ID edit");
  FGrid = Grid;
  const int AppleIDRow = RowOf(Grid, AAppleIDEdit);
  const int PasswordRow = RowOf(Grid, APasswordEdit);
  FAppleIDRows = WidgetsOfRow(Grid, AppleIDRow);
  for (QWidget* Widget : WidgetsOfRow(Grid, PasswordRow))
    FAppleIDRows.push_back(Widget);
  // The other kinds' rows below the password, the choice above the Apple ID.
  const int Below = std::max(AppleIDRow, PasswordRow) + 1;
  // With the Apple ID in row 2 and the password in row 3, Below is 4: the profile takes row 4, the
  // key's three fields rows 5 to 7, and what stood in row 4 moves to row 8. The combo's room, made
  // later at row 2, then pushes all of these down by one more.
  MakeRoom(Grid, Below, 4);
  FProfileEdit =
      AddRow(AWindow, Grid, Below, "KeychainProfileEdit", "KeychainProfileLabel", SKeychainProfile);
  FKeyIDEdit = AddRow(AWindow, Grid, Below + 1, "ApiKeyIDEdit", "ApiKeyIDLabel", SApiKeyID);
  FIssuerEdit =
      AddRow(AWindow, Grid, Below + 2, "ApiIssuerIDEdit", "ApiIssuerIDLabel", SApiIssuerID);
  FKeyPathEdit = AddRow(AWindow, Grid, Below + 3, "ApiKeyPathEdit", "ApiKeyPathLabel", SApiKeyFile);
  // Collected now, while Below still names the right row; making room for the combo shifts these
  // rows.
  FProfileRows = WidgetsOfRow(Grid, Below);
  for (int Row = Below + 1; Row <= Below + 3; ++Row)
    for (QWidget* Widget : WidgetsOfRow(Grid, Row))
      FKeyRows.push_back(Widget);
  // Tab walks the choice, the Apple ID rows, then the other kinds' rows, in reading order.
  QWidget::setTabOrder(APasswordEdit, FProfileEdit);
  QWidget::setTabOrder(FProfileEdit, FKeyIDEdit);
  QWidget::setTabOrder(FKeyIDEdit, FIssuerEdit);
  QWidget::setTabOrder(FIssuerEdit, FKeyPathEdit);

  const int Above = std::min(AppleIDRow, PasswordRow);
  MakeRoom(Grid, Above, 1);
  auto* Label = new QLabel(Q(Tx(SCredentials) + ":"), AWindow);
  Label->setObjectName(QStringLiteral("CredentialKindLabel"));
  FKindCombo = new QComboBox(AWindow);
  FKindCombo->setObjectName(QStringLiteral("CredentialKindComboBox"));
  FKindCombo->addItem(Q(Tx(SCredentialsAppleID)), static_cast<int>(TKind::AppleID));
  FKindCombo->addItem(Q(Tx(SCredentialsKeychainProfile)), static_cast<int>(TKind::KeychainProfile));
  FKindCombo->addItem(Q(Tx(SCredentialsApiKey)), static_cast<int>(TKind::ApiKey));
  Label->setBuddy(FKindCombo);
  Grid->addWidget(Label, Above, 0);
  Grid->addWidget(FKindCombo, Above, 1);
  // Right before the Apple ID in the tab order: after the control that Tab reaches before it.
  QWidget* Before = AAppleIDEdit->previousInFocusChain();
  // The focus chain is a ring, so the walk back ends at the Apple ID edit itself when no other
  // widget takes Tab.
  while (Before && Before != AAppleIDEdit && !(Before->focusPolicy() & Qt::TabFocus))
    Before = Before->previousInFocusChain();
  if (Before && Before != AAppleIDEdit)
    QWidget::setTabOrder(Before, FKindCombo);
  // Connected after the items are added, because adding the first one makes it current and would
  // already send the signal. The rows switch before Changed goes out, so listeners find them
  // matching the kind.
  connect(FKindCombo, &QComboBox::currentIndexChanged, this, [this] {
    ShowKind();
    emit Changed();
  });
  ShowKind();
}

QLineEdit* TCredentialChoice::AddRow(QWidget* AWindow, QGridLayout* Grid, int ARow,
                                     const char* AName, const char* ALabelName, const char* AText) {
  auto* Label = new QLabel(Q(Tx(AText) + ":"), AWindow);
  Label->setObjectName(QString::fromLatin1(ALabelName));
  auto* Edit = new QLineEdit(AWindow);
  Edit->setObjectName(QString::fromLatin1(AName));
  Label->setBuddy(Edit);
  Grid->addWidget(Label, ARow, 0);
  Grid->addWidget(Edit, ARow, 1);
  connect(Edit, &QLineEdit::textChanged, this, &TCredentialChoice::Changed);
  return Edit;
}

TCredentialChoice::TKind TCredentialChoice::Kind() const {
  return static_cast<TKind>(FKindCombo->currentData().toInt());
}

void TCredentialChoice::SetKind(TKind AKind) {
  FKindCombo->setCurrentIndex(FKindCombo->findData(static_cast<int>(AKind)));
}

void TCredentialChoice::ShowKind() {
  const TKind Chosen = Kind();
  for (QWidget* Widget : FAppleIDRows)
    Widget->setVisible(Chosen == TKind::AppleID);
  for (QWidget* Widget : FProfileRows)
    Widget->setVisible(Chosen == TKind::KeychainProfile);
  for (QWidget* Widget : FKeyRows)
    Widget->setVisible(Chosen == TKind::ApiKey);
}

void TCredentialChoice::Load(const TTavroConfig& AConfig) {
  // Each setText that alters a field emits Changed while the combo may still show the former kind;
  // listeners must cope with these states in between.
  FProfileEdit->setText(Q(AConfig.NotaryKeychainProfile));
  FKeyIDEdit->setText(Q(AConfig.ApiKeyID));
  FIssuerEdit->setText(Q(AConfig.ApiIssuerID));
  FKeyPathEdit->setText(Q(AConfig.ApiKeyPath));
  SetKind(TCredentials::KindOf(AConfig));
  // Choosing the kind that is already current sends no signal, so the rows are set here in either
  // case.
  ShowKind();
}

// ATrimmed matters for the Apple ID and password only: a password of two blanks is missing when it
// is true and present when it is false. The other kinds' fields are always trimmed.
bool TCredentialChoice::IsComplete(bool ATrimmed) const {
  switch (Kind()) {
  case TKind::KeychainProfile:
    return !Text(FProfileEdit).empty();
  case TKind::ApiKey:
    return !Text(FKeyIDEdit).empty() && !Text(FIssuerEdit).empty() && !Text(FKeyPathEdit).empty();
  case TKind::AppleID:
    break;
  }
  return !Text(FAppleIDEdit, ATrimmed).empty() && !Text(FPasswordEdit, ATrimmed).empty();
}

std::string TCredentialChoice::MissingText() const {
  switch (Kind()) {
  case TKind::KeychainProfile:
    return Tx(SEnterKeychainProfile);
  case TKind::ApiKey:
    return Tx(SEnterApiKey);
  case TKind::AppleID:
    break;
  }
  return Tx(SEnterCredentials);
}

void TCredentialChoice::Fill(TALToolInfo& AInfo) const {
  // All kinds are cleared first, so that an AInfo filled earlier for another kind does not end up
  // with two sets of credentials.
  AInfo.AppleID.clear();
  AInfo.Password.clear();
  AInfo.KeychainProfile.clear();
  AInfo.ApiKeyID.clear();
  AInfo.ApiIssuerID.clear();
  AInfo.ApiKeyPath.clear();
  switch (Kind()) {
  case TKind::KeychainProfile:
    AInfo.KeychainProfile = Text(FProfileEdit);
    break;
  case TKind::ApiKey:
    // The braces fill by position: key ID, issuer, key file.
    TCredentials::UseApiKey({Text(FKeyIDEdit), Text(FIssuerEdit), Text(FKeyPathEdit)}, AInfo);
    break;
  case TKind::AppleID:
    // Passed on exactly as typed, blanks included, unlike the other kinds' values.
    AInfo.AppleID = FAppleIDEdit->text().toStdString();
    AInfo.Password = FPasswordEdit->text().toStdString();
    break;
  }
}

void TCredentialChoice::Store(TTavroConfig& AConfig) const {
  const TKind Chosen = Kind();
  // Kept whichever kind is chosen.
  AConfig.AppleIDDefault = FAppleIDEdit->text().toStdString();
  AConfig.NotaryKeychainProfile = Chosen == TKind::KeychainProfile ? Text(FProfileEdit) : "";
  const bool Key = Chosen == TKind::ApiKey;
  AConfig.ApiKeyID = Key ? Text(FKeyIDEdit) : "";
  AConfig.ApiIssuerID = Key ? Text(FIssuerEdit) : "";
  AConfig.ApiKeyPath = Key ? Text(FKeyPathEdit) : "";
}

} // namespace Tavro
