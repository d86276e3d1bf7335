#include "Tavro.Shutdown.h"

#include "OV.Connectivity.IPMonitor.h"
#include "OV.Exceptions.h"
#include "OV.MobileDevice.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"
#include "OV.Shutdown.h"
#include "OV.ThreadPool.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace Tavro {

namespace {

std::mutex OverrunLock;
std::function<void(int)> OnOverrun;

void Overrun(int AExitCode) {
  std::function<void(int)> Proc;
  {
    std::lock_guard Guard(OverrunLock);
    Proc = OnOverrun;
  }
  OV::TOSLog::d("The shutdown did not end within " + std::to_string(TShutdown::cBound.count()) +
                " s; the process ends now");
  if (Proc)
    return Proc(AExitCode);
  std::_Exit(AExitCode);
}

// Ends the process should the shutdown outlast its bound; released when the shutdown is done.
class TWatchdog {
public:
  explicit TWatchdog(int AExitCode) {
    try {
      FThread = std::thread([this, AExitCode] {
        std::unique_lock Guard(FLock);
        if (!FChanged.wait_for(Guard, TShutdown::cBound, [this] { return FDone; }))
          Overrun(AExitCode);
      });
    } catch (const std::system_error&) {
      // Without a watchdog the shutdown still runs; it is only not bounded.
    }
  }
  ~TWatchdog() {
    {
      std::lock_guard Guard(FLock);
      FDone = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
      FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;
};

} // namespace

void TShutdown::SetOnOverrun(std::function<void(int AExitCode)> AProc) {
  std::lock_guard Guard(OverrunLock);
  OnOverrun = std::move(AProc);
}

void TShutdown::Run(const std::function<void()>& AStopAccepting,
                    const std::function<void()>& AReleaseServices, int AExitCode) {
  TWatchdog Watchdog(AExitCode);
  OV::TShutdownState::Begin();
  OV::GuardedCall(AStopAccepting);
  // The requests and jobs waiting for a tool come back once it has ended.
  OV::GuardedCall([] { OV::TProcessRegistry::TerminateAll(cChildGrace); });
  OV::GuardedCall([] { OV::TMobileDeviceMonitor::Current().SetIsActive(false); });
  OV::GuardedCall(AReleaseServices);
  OV::GuardedCall([] { OV::ReleaseIPMonitor(); });
  OV::TThreadPool::JoinAll();
}

} // namespace Tavro
