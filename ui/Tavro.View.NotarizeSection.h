#pragma once

#include "Tavro.ALTool.h"
#include "Tavro.API.h"
#include "Tavro.Interfaces.h"
#include "Tavro.ToolJob.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Tavro {

class TActivityIndicator;
class TCredentialChoice;
class TTavroConfig;

// Hands work from background threads to the UI thread and waits until it has run, like a
// blocking post. Once the window it serves is going away (Close, on the UI thread), waiting
// threads are let go and later work is dropped, so that no thread waits for a window that the UI
// thread is destroying.
class TUIGate : public std::enable_shared_from_this<TUIGate> {
public:
  // Runs AProc on the UI thread (inline when already there) unless the gate is closed.
  void Post(std::function<void()> AProc);
  // UI thread only.
  void Close();
  bool IsClosed();

private:
  std::mutex FLock;
  bool FClosed = false;
};

// A black veil at 30% opacity laid over a window's input controls while it works; it takes the
// mouse clicks meant for them.
class TFaderRectangle : public QWidget {
  Q_OBJECT

public:
  explicit TFaderRectangle(QWidget* AParent = nullptr);

protected:
  void paintEvent(QPaintEvent* AEvent) override;
};

// The controls that the notarization and installer windows share, by their names in the forms.
struct TNotarizeControls {
  QWidget* ControlsLayout = nullptr;
  QLineEdit* AppleIDEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLabel* ShowAppSpecificPasswordImage = nullptr;
  QComboBox* CertComboBox = nullptr;
  TActivityIndicator* CertsAni = nullptr;
  QComboBox* ProvidersComboBox = nullptr;
  TActivityIndicator* ProvidersAni = nullptr;
  TFaderRectangle* FaderRectangle = nullptr;
  TActivityIndicator* BusyAni = nullptr;
  QLabel* StatusLabel = nullptr;
};

// What the two notarizing windows do alike: the Apple ID credentials with their password eye and
// change tracking, the providers of those credentials (fetched in the background), the signing
// identities of one kind with a placeholder when there is none, the busy state with its fader,
// the log lines in the status line while busy, and jobs on threads of their own.
class TNotarizeSection : public QObject {
  Q_OBJECT

public:
  // The item data that holds an entry's value (an identity's Description, a provider's KeyValue).
  static constexpr int cTagStringRole = Qt::UserRole;
  // The dynamic property of CertComboBox that is 1 while it holds only the placeholder.
  static constexpr const char* cTagProperty = "Tag";
  // The widest the certificate field grows for its captions, in average characters.
  static constexpr int cMaxCertificateChars = 140;

  // ACertPrefix picks the identities listed (their Description starts with it); ANoCertsText is
  // the placeholder entry when none does.
  TNotarizeSection(QWidget* AWindow, const TNotarizeControls& AControls, std::string ACertPrefix,
                   std::string ANoCertsText);
  ~TNotarizeSection() override;

  // Lists the identities whose Description starts with ACertPrefix from now on, the ones
  // fetched already included; ANoCertsText is the placeholder when none does.
  void SetCertKind(std::string ACertPrefix, std::string ANoCertsText);

  // The credentials from the settings (the password from where it is kept); the providers are
  // fetched when an Apple ID and its password are there.
  void LoadCredentials();
  void FetchIdentities();
  void FetchProviders();

  // The chosen kind of credentials is filled in (after trimming when ATrimmed).
  bool HasCredentials(bool ATrimmed) const;
  // What is to be filled in for the chosen kind, in the user's language.
  std::string MissingCredentialsText() const;
  // The chosen credentials into AInfo.
  void FillCredentials(TALToolInfo& AInfo) const;
  TCredentialChoice* CredentialChoice() const { return FChoice; }
  // An identity entry is selected and it is not the placeholder.
  bool IsCertChosen() const;
  // The Description of the selected identity; empty when none is selected.
  std::string CertName() const;
  // The KeyValue of the selected provider; empty when none is selected.
  std::string Provider() const;
  // Writes the selected provider into the settings as the default; false when none is selected.
  bool StoreProviderDefault();

  bool IsExecuting() const;
  void SetBusy(bool ABusy);
  bool IsFetchingIdentities() const { return FIdentityFetches > 0; }
  bool IsFetchingProviders() const { return FProviderFetches > 0; }

  // What a job of the windows ended with.
  using TJobOutcome = TToolJob::TOutcome;
  // Runs AWork through ASteps as the window's job (its status line shows the step and the time
  // run, its Cancel button ends it), then ADone with its outcome on the UI thread; ADone is
  // dropped once the window is gone. An exception escaping AWork is logged and counts as a
  // failure with its message as the reason.
  void Run(std::vector<std::string> ASteps, TToolJob::TWork AWork,
           std::function<void(const TJobOutcome&)> ADone);
  TToolJob* Job() const { return FJob; }
  // The steps of a notarization: signing, uploading, waiting for Apple and, when AStaple, stapling.
  static std::vector<std::string> NotarizeSteps(bool AStaple);
  // Notarizes with TALTool::Notarize, waiting between status queries by the job's clock and
  // telling the job its steps, and tells how it went.
  static TJobOutcome Notarize(const TALToolInfo& AInfo, TToolJob::TContext& AContext);
  // The clock the windows' notarizations wait by; the job's own (which ends at Cancel) unless a
  // test sets one.
  const TNotarizationClock& NotarizationClock() const { return FNotarizationClock; }
  void SetNotarizationClock(TNotarizationClock AClock) { FNotarizationClock = std::move(AClock); }
  // A provider is needed (credentials by Apple ID, whose team the provider names) and none is
  // chosen: the reason to show, else empty.
  std::string ProviderMissingReason() const;
  // The last lines of a tool's output, short enough for a message box; ASecret is masked.
  static std::string ShortReason(const std::string& AOutput, const std::string& ASecret);

  // The Info.plist of the app bundle at AAppPath; empty when it has none. Bundles name it
  // "Info.plist"; "info.plist" is taken as well, which a case-insensitive disk treats alike.
  static std::string AppInfoPlistFile(const std::string& AAppPath);

signals:
  // An input that the windows' enablement depends on has changed.
  void Changed();

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  QWidget* FWindow;
  TNotarizeControls FControls;
  TCredentialChoice* FChoice = nullptr;
  std::string FCertPrefix;
  std::string FNoCertsText;
  std::shared_ptr<TUIGate> FGate;
  bool FExecuting = false;
  TToolJob* FJob = nullptr;
  QPushButton* FStopButton = nullptr;
  bool FIsCredentialsChanged = false;
  int FIdentityFetches = 0;
  int FProviderFetches = 0;
  // Numbers the provider fetches: only the latest one fills the list.
  int FProviderGeneration = 0;

  // The identities of the last fetch, all kinds.
  TIdentities FIdentities;
  TNotarizationClock FNotarizationClock;

  void IdentitiesFetched(const TIdentities& AIdentities);
  void FillCertificates();
  // Makes the certificate field as wide as its longest caption, expiry and state included, up
  // to cMaxCertificateChars; the window widens with it.
  void FitCertificateField();
  void ProvidersFetched(int AGeneration, int AResult, const std::vector<TProvider>& AProviders,
                        const std::string& AAppleID, const std::string& AReason);
  void JobChanged();
  void CredentialsEdited();
  void CredentialsLeft();
};

} // namespace Tavro
