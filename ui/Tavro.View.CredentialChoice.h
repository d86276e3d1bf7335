#pragma once

#include "Tavro.API.h"
#include "Tavro.Credentials.h"

#include <QObject>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace Tavro {

// The choice of credentials in a window: Apple ID and password, a notarytool keychain profile,
// or an App Store Connect API key, one at a time. It adds to the grid that holds a window's Apple
// ID and password edits a "Credentials" combo above them (CredentialKindComboBox) and, below
// them, the edits of the other kinds (KeychainProfileEdit, ApiKeyIDEdit, ApiIssuerIDEdit,
// ApiKeyPathEdit, each with its label), and shows the rows of the kind chosen only.
class TCredentialChoice : public QObject {
  Q_OBJECT

public:
  using TKind = TCredentials::TKind;

  // The grid is the one of AWindow's layouts that holds AAppleIDEdit.
  TCredentialChoice(QWidget* AWindow, QLineEdit* AAppleIDEdit, QLineEdit* APasswordEdit);

  TKind Kind() const;
  void SetKind(TKind AKind);
  // The kind and the values of the settings; the password from where it is kept.
  void Load(const TTavroConfig& AConfig);
  // The chosen kind's fields are all filled (after trimming when ATrimmed).
  bool IsComplete(bool ATrimmed) const;
  // What to fill in for the chosen kind, in the user's language.
  std::string MissingText() const;
  // The chosen kind's credentials into AInfo, the others' left empty.
  void Fill(TALToolInfo& AInfo) const;
  // The chosen kind into the settings: its values set, the other kinds' (but the Apple ID)
  // cleared, since the settings tell the kind by what is set. The password is not written here.
  void Store(TTavroConfig& AConfig) const;

signals:
  // The kind or one of the fields changed.
  void Changed();

private:
  QComboBox* FKindCombo = nullptr;
  QGridLayout* FGrid = nullptr;
  QLineEdit* FAppleIDEdit;
  QLineEdit* FPasswordEdit;
  QLineEdit* FProfileEdit = nullptr;
  QLineEdit* FKeyIDEdit = nullptr;
  QLineEdit* FIssuerEdit = nullptr;
  QLineEdit* FKeyPathEdit = nullptr;
  // The widgets of each kind's rows, labels included.
  std::vector<QWidget*> FAppleIDRows, FProfileRows, FKeyRows;

  QLineEdit* AddRow(QWidget* AWindow, QGridLayout* AGrid, int ARow, const char* AName,
                    const char* ALabelName, const char* AText);
  void ShowKind();
};

} // namespace Tavro
