#pragma once

#include "Tavro.ALTool.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OV {
class TCancelToken;
}

namespace Tavro {

// Tells when any job starts, moves on or ends (UI thread).
class TToolJobs : public QObject {
  Q_OBJECT

public:
  static TToolJobs& Instance();

signals:
  void Changed();
};

// One long job of a tool window (an installer, a notarization, an IPA). It runs on a pool thread
// with a cancel token of its own, tells which of its named steps it is at and for how long it has
// run, ends the tools it started when it is cancelled, and is listed while it runs, so that the
// tray menu can bring its window back.
class TToolJob : public QObject {
  Q_OBJECT

public:
  struct TOutcome {
    bool Success = false;
    // Why it failed, in a few lines of the failing tool's own words; empty on success.
    std::string Reason{};
    // The notary service accepted the submission; only stapling its ticket failed.
    bool OnlyStapleFailed = false;
    // Set by the job itself: the user cancelled it. LeftUndone then holds the step it was at
    // and the steps it did not reach (their texts as passed to Start).
    bool Cancelled = false;
    std::vector<std::string> LeftUndone{};
  };

  // What the work is handed; used on the job's thread.
  class TContext {
  public:
    // The job is at AStep now (one of the steps given to Start, untranslated).
    void Step(const std::string& AStep);
    bool IsCancelled() const;
    // The clock of a notarization: its waits end at Cancel.
    const TNotarizationClock& Clock() const { return FClock; }

  private:
    friend class TToolJob;
    std::shared_ptr<struct TToolJobState> FState;
    TNotarizationClock FClock;
    QPointer<TToolJob> FJob;
  };

  using TWork = std::function<TOutcome(TContext&)>;
  using TDone = std::function<void(const TOutcome&)>;

  // AWindow is the window the job belongs to (what the tray brings back); the job is its child.
  explicit TToolJob(QWidget* AWindow);
  ~TToolJob() override;

  // Runs AWork on a pool thread through ASteps, then ADone with the outcome on the UI thread
  // (dropped once the job is gone). ABaseClock, when it has a wait, is waited by instead (tests
  // hold a notarization with it); it still ends at Cancel only through the tools it runs. False
  // when a job runs already or no thread could be had (ADone has then run with the reason).
  bool Start(std::vector<std::string> ASteps, TWork AWork, TDone ADone,
             TNotarizationClock ABaseClock = {});
  // Ends the tools the job started (asked to stop, killed a few seconds later if they have not:
  // the runner's own grace) and starts no more; the job then ends as cancelled. UI thread.
  void Cancel();
  bool IsRunning() const { return FRunning; }
  bool IsCancelling() const { return FRunning && FCancelRequested; }
  // The step the job is at (untranslated), empty before the first.
  std::string CurrentStep() const;
  // The step in the user's language with the time run so far: "Signing… 0:42"; for the wait for
  // Apple, the minutes of that wait.
  QString StatusText() const;
  QWidget* Window() const { return FWindow; }
  // The jobs that run now, oldest first (UI thread).
  static std::vector<TToolJob*> Running();

  // The box that ends a job: ASuccess picks its kind; AText is shown with AFile's name when
  // AFile is given. It offers to reveal AFile when that exists ("Show in Finder", "Show in
  // Folder") and, for a failure, to open the messages window.
  static void ShowOutcome(const std::string& AText, bool ASuccess, const std::string& AFile = "");
  // What a box says of a job (AJob: its subject, "Notarization") that the user cancelled.
  static std::string CancelledText(const std::string& AJob, const TOutcome& AOutcome);
  // How the outcome box opens the messages window (the main view sets it).
  static void SetOpenMessages(std::function<void()> AProc);

  // "0:42", "1:02:03".
  static QString ElapsedText(std::chrono::seconds AElapsed);

signals:
  // The step or the time run changed, or the job started or ended.
  void Changed();

private:
  QPointer<QWidget> FWindow;
  std::shared_ptr<TToolJobState> FState;
  bool FRunning = false;
  bool FCancelRequested = false;
  QTimer FTick;

  void Finished(TOutcome AOutcome, const TDone& ADone);
  void NotifyAll();
  friend class TContext;
};

} // namespace Tavro
