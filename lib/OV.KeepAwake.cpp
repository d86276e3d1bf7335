#include "OV.KeepAwake.h"

#include "OV.RunProcess.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace OV {

namespace {

// How long the end of a job waits for caffeinate to go after SIGTERM; it ends at once, so this
// bound only matters for one that hangs, which then lives on until this process ends (-w).
constexpr auto cStopWait = std::chrono::seconds(3);

// The one caffeinate of the process, shared by every job that runs at the same moment.
class TCaffeinate {
public:
  void Acquire() {
    std::unique_lock Guard(FLock);
    if (FHolders++ > 0)
      return;
    Start();
  }

  void Release() {
    std::unique_lock Guard(FLock);
    if (FHolders == 0 || --FHolders > 0)
      return;
    Stop(Guard);
  }

  bool IsRunning() {
    std::lock_guard Guard(FLock);
    std::lock_guard EndGuard(FEndLock);
    return FProcess && !FEnded;
  }

  size_t Holders() {
    std::lock_guard Guard(FLock);
    return FHolders;
  }

private:
  void Start() {
    FProcess = std::make_unique<TRunProcess>();
    FProcess->SetCommandLine(TKeepAwake::cCaffeinate);
    FProcess->SetParams(TKeepAwake::Params(static_cast<long>(::getpid())));
    {
      std::lock_guard EndGuard(FEndLock);
      FEnded = false;
    }
    // Runs on the runner's thread; never takes FLock while the run is waited for below.
    FProcess->SetOnProcessTerminated([this](TBaseRunProcess*, uint32_t) {
      {
        std::lock_guard Guard(FEndLock);
        FEnded = true;
      }
      FEndedSignal.notify_all();
    });
    if (!FProcess->Run()) {
      FProcess->DetachEvents();
      FProcess.reset();
    }
  }

  void Stop(std::unique_lock<std::mutex>&) {
    if (!FProcess)
      return;
    FProcess->Terminate();
    {
      std::unique_lock EndGuard(FEndLock);
      FEndedSignal.wait_for(EndGuard, cStopWait, [this] { return FEnded; });
    }
    FProcess->DetachEvents();
    FProcess.reset();
  }

  std::mutex FLock;
  size_t FHolders = 0;
  std::unique_ptr<TRunProcess> FProcess;
  // FEnded is the runner thread's news: guarded by a lock of its own, which the end event takes
  // while Stop holds FLock.
  std::mutex FEndLock;
  std::condition_variable FEndedSignal;
  bool FEnded = true;
};

TCaffeinate& Caffeinate() {
  static TCaffeinate Instance;
  return Instance;
}

} // namespace

TKeepAwake::TKeepAwake() {
  Caffeinate().Acquire();
}

TKeepAwake::~TKeepAwake() {
  Caffeinate().Release();
}

std::string TKeepAwake::Params(long AProcessID) {
  return "-i -w " + std::to_string(AProcessID);
}

bool TKeepAwake::IsHeld() {
  return Caffeinate().IsRunning();
}

size_t TKeepAwake::HolderCount() {
  return Caffeinate().Holders();
}

} // namespace OV
