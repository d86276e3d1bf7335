#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TOptionsView;
}

namespace Tavro {

class TCredentialChoice;
class TTavroConfig;

// Edits the settings a user may change. Shown modally, a new window for every showing: OK writes
// and saves the settings, Cancel and the close box leave them as they were.
class TOptionsView : public QDialog {
  Q_OBJECT

public:
  // The listener takes 16-bit port numbers only.
  static constexpr int cMaxPort = 65535;
  static constexpr int cMinNotarizationSleepTime = 10;

  // What the Apple ID and password fields are wide enough to show whole.
  static constexpr const char* cWidestAppleID = "firstname.lastname@example-company.com";
  static constexpr const char* cWidestPassword = "abcd-efgh-ijkl-mnop";

  explicit TOptionsView(QWidget* AOwner = nullptr);
  ~TOptionsView() override;

  // Says at the top of the window why the service could not start; empty hides the line.
  void SetStartError(const std::string& AText);
  // Why the core could not start (its own words) as this window says it, in the user's language.
  static std::string StartErrorText(const std::string& ACoreError);

  // AText as a decimal number; -1 when it is not one.
  static int ReadNumber(const QString& AText);

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TOptionsView> FUi;
  TCredentialChoice* FChoice = nullptr;
  // The password the window showed, so that only a changed one is stored.
  std::string FShownPassword;

  void DoShow();
  void OKActionUpdate();
  void OKActionExecute();
  // A changed password into the secret store (options.json without one), an emptied one
  // forgotten; false when that failed (said).
  bool StorePassword();
  // The line that tells why OK is disabled keeps one size, whether it shows a reason or not.
  void KeepRoomForReason();
  // Room for the widest texts the credential fields are meant to show.
  void SizeCredentialEdits();
  void CopyTokenUpdate();
  void CopyTokenButtonClick();
  void GenerateTokenButtonClick();
  // The user's own login entry, or the note that the headless service starts at login already.
  void ShowStartAtLogin();
  // Writes or removes the login entry when the box was changed; false when that failed (said).
  bool ApplyStartAtLogin();
  std::vector<std::string> AllowedClients() const;
  // Why OK cannot be used, first field first; empty when it can. An empty bind address stands
  // for the listener's usual one.
  std::string DisabledReason() const;
};

} // namespace Tavro
