#include "Tavro.ToolJob.h"

#include "OV.CancelToken.h"
#include "OV.DialogService.h"
#include "OV.OSDevice.h"
#include "OV.RunProcess.h"
#include "OV.Shutdown.h"
#include "OV.ThreadPool.h"
#include "OV.UIThread.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tolka.Types.h"

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>

namespace Tavro {

namespace {

// Ends "<tool> was stopped: …" in the log for the tool that a cancelled job was running, and for
// each one it would have started next.
constexpr const char* cCancelledReason = "the job was cancelled";
constexpr auto cTickInterval = std::chrono::milliseconds(500);

// Read and written on the UI thread only.
std::vector<TToolJob*>& RunningJobs() {
  static std::vector<TToolJob*> Jobs;
  return Jobs;
}

QString TxQ(const std::string& AText) {
  return QString::fromStdString(Tolka::Instance().Tx(AText));
}

} // namespace

// What the job's thread and the UI thread share.
struct TToolJobState {
  std::shared_ptr<OV::TCancelToken> Token = std::make_shared<OV::TCancelToken>();
  std::mutex Lock;
  std::string Step;
  std::vector<std::string> Steps;
  std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point StepStarted;
};

TToolJobs& TToolJobs::Instance() {
  static TToolJobs Jobs;
  return Jobs;
}

void TToolJob::TContext::Step(const std::string& AStep) {
  {
    std::lock_guard Guard(FState->Lock);
    if (FState->Step == AStep)
      return;
    FState->Step = AStep;
    FState->StepStarted = std::chrono::steady_clock::now();
  }
  // The window shows the new step at once rather than at its next tick.
  OV::TUIThread::Queue([Job = FJob] {
    if (Job)
      Job->NotifyAll();
  });
}

bool TToolJob::TContext::IsCancelled() const {
  return FState->Token->IsCancelled();
}

TToolJob::TToolJob(QWidget* AWindow) : QObject(AWindow), FWindow(AWindow) {
  FTick.setInterval(cTickInterval);
  connect(&FTick, &QTimer::timeout, this, &TToolJob::Changed);
}

TToolJob::~TToolJob() {
  if (FRunning) {
    // A window that goes while its job runs takes the job's tools with it.
    FState->Token->Cancel(cCancelledReason);
    std::erase(RunningJobs(), this);
    TUserJob::End();
    NotifyAll();
  }
}

bool TToolJob::Start(std::vector<std::string> ASteps, TWork AWork, TDone ADone,
                     TNotarizationClock ABaseClock) {
  if (FRunning)
    return false;
  FState = std::make_shared<TToolJobState>();
  FState->Steps = std::move(ASteps);
  FState->Started = FState->StepStarted = std::chrono::steady_clock::now();
  if (!FState->Steps.empty())
    FState->Step = FState->Steps.front();
  FRunning = true;
  FCancelRequested = false;
  RunningJobs().push_back(this);
  TUserJob::Begin();
  FTick.start();
  NotifyAll();

  TContext Context;
  Context.FState = FState;
  Context.FJob = this;
  Context.FClock = ABaseClock;
  if (!Context.FClock.SleepProc)
    Context.FClock.SleepProc = [Token = FState->Token](int ASeconds) {
      // The wait ends at Cancel, and at the program's end as the real sleep does.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
      while (std::chrono::steady_clock::now() < Until && !OV::TShutdownState::IsRequested())
        if (Token->WaitFor(std::chrono::milliseconds(250)))
          return;
    };
  QPointer<TToolJob> Self(this);
  const bool Posted =
      OV::TThreadPool::Blocking().Post([Self, Context, Work = std::move(AWork), ADone]() mutable {
        TOutcome Outcome;
        {
          const OV::TCancelScope Scope(Context.FState->Token);
          try {
            Outcome = Work(Context);
          } catch (const std::exception& E) {
            TLogger::Log(E.what(), TLogLevel::Error);
            Outcome = {.Reason = E.what()};
          }
        }
        if (Context.IsCancelled()) {
          std::lock_guard Guard(Context.FState->Lock);
          const auto& Steps = Context.FState->Steps;
          auto At = std::find(Steps.begin(), Steps.end(), Context.FState->Step);
          Outcome = {.Cancelled = true, .LeftUndone = {At, Steps.end()}};
        }
        // Queued, never waited for: the UI thread may be waiting for this worker at shutdown.
        OV::TUIThread::Queue([Self, Outcome, ADone] {
          if (Self)
            Self->Finished(Outcome, ADone);
        });
      });
  if (!Posted) {
    TLogger::Log(OV::cNoThreadMessage, TLogLevel::Error);
    Finished({.Reason = OV::cNoThreadMessage}, ADone);
    return false;
  }
  return true;
}

void TToolJob::Finished(TOutcome AOutcome, const TDone& ADone) {
  FRunning = false;
  FTick.stop();
  std::erase(RunningJobs(), this);
  if (AOutcome.Cancelled)
    TLogger::Log("The job was cancelled; left undone: " +
                 (AOutcome.LeftUndone.empty() ? std::string("nothing") : [&AOutcome] {
                   std::string Text;
                   for (const std::string& Step : AOutcome.LeftUndone)
                     Text += (Text.empty() ? "" : ", ") + Step;
                   return Text;
                 }()));
  TUserJob::End();
  NotifyAll();
  if (ADone)
    ADone(AOutcome);
}

void TToolJob::Cancel() {
  if (!FRunning || FCancelRequested)
    return;
  FCancelRequested = true;
  TLogger::Log("Cancelling the job at the step \"" + CurrentStep() + "\", as asked");
  FState->Token->Cancel(cCancelledReason);
  NotifyAll();
}

std::string TToolJob::CurrentStep() const {
  if (!FState)
    return {};
  std::lock_guard Guard(FState->Lock);
  return FState->Step;
}

QString TToolJob::ElapsedText(std::chrono::seconds AElapsed) {
  const long long Total = AElapsed.count();
  const long long Hours = Total / 3600;
  const long long Minutes = (Total / 60) % 60;
  const long long Seconds = Total % 60;
  if (Hours > 0)
    return QString::asprintf("%lld:%02lld:%02lld", Hours, Minutes, Seconds);
  return QString::asprintf("%lld:%02lld", Minutes, Seconds);
}

QString TToolJob::StatusText() const {
  if (!FState)
    return {};
  std::string Step;
  std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point StepStarted;
  {
    std::lock_guard Guard(FState->Lock);
    Step = FState->Step;
    Started = FState->Started;
    StepStarted = FState->StepStarted;
  }
  const auto Now = std::chrono::steady_clock::now();
  QString Shown;
  if (FCancelRequested)
    Shown = TxQ(SCancelling);
  else if (Step == SStepWaitingForApple)
    Shown = QString::fromStdString(FormatText(
        Tolka::Instance().Tx(SStepWaitingForAppleMinutes),
        {std::to_string(
            std::chrono::duration_cast<std::chrono::minutes>(Now - StepStarted).count())}));
  else
    Shown = TxQ(Step);
  return Shown + "  " +
         ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(Now - Started));
}

namespace {
std::function<void()>& OpenMessagesProc() {
  static std::function<void()> Proc;
  return Proc;
}

std::string WithoutEllipsis(std::string AText) {
  const std::string Ellipsis = "\u2026";
  if (AText.size() >= Ellipsis.size() &&
      AText.compare(AText.size() - Ellipsis.size(), Ellipsis.size(), Ellipsis) == 0)
    AText.resize(AText.size() - Ellipsis.size());
  return AText;
}
} // namespace

void TToolJob::SetOpenMessages(std::function<void()> AProc) {
  OpenMessagesProc() = std::move(AProc);
}

std::string TToolJob::CancelledText(const std::string& AJob, const TOutcome& AOutcome) {
  const Tolka::TTolka& Table = Tolka::Instance();
  std::string Text = FormatText(Table.Tx(SJobCancelled), {AJob});
  std::string Undone;
  for (const std::string& Step : AOutcome.LeftUndone)
    Undone += (Undone.empty() ? "" : ", ") + WithoutEllipsis(Table.Tx(Step));
  if (!Undone.empty())
    Text += "\n" + FormatText(Table.Tx(SLeftUndone), {Undone});
  return Text;
}

void TToolJob::ShowOutcome(const std::string& AText, bool ASuccess, const std::string& AFile) {
  const Tolka::TTolka& Table = Tolka::Instance();
  std::string Text = AText;
  std::vector<std::string> Actions;
  std::vector<std::function<void()>> Procs;
  std::error_code Error;
  if (!AFile.empty()) {
    Text += "\n" + FormatText(Table.Tx(SCreatedFile), {AFile});
    if (std::filesystem::exists(AFile, Error)) {
#ifdef Q_OS_MACOS
      Actions.push_back(Table.Tx(SShowInFinder));
#else
      Actions.push_back(Table.Tx(SShowInFolder));
#endif
      Procs.push_back([AFile] { OV::TOSDevice::ShowFilesInFolder({AFile}); });
    }
  }
  if (!ASuccess) {
    Actions.push_back(Table.Tx(SOpenMessages));
    Procs.push_back([] {
      if (OpenMessagesProc())
        OpenMessagesProc()();
    });
  }
  OV::TDialog::WithActions(Text, ASuccess ? OV::TMsgDlgType::Information : OV::TMsgDlgType::Warning,
                           Actions, [Procs](OV::TModalResult AResult) {
                             const size_t Index = AResult == OV::TModalResult::Action0   ? 0
                                                  : AResult == OV::TModalResult::Action1 ? 1
                                                                                         : 2;
                             if (Index < Procs.size())
                               Procs[Index]();
                           });
}

std::vector<TToolJob*> TToolJob::Running() {
  return RunningJobs();
}

void TToolJob::NotifyAll() {
  emit Changed();
  emit TToolJobs::Instance().Changed();
}

} // namespace Tavro
