#include "OV.Connectivity.IPMonitor.h"

#include "OV.Exceptions.h"
#include "OV.OSLog.h"
#include "OV.SysUtils.h"
#include "OV.UIThread.h"

#include <algorithm>
#include <system_error>

namespace OV {

namespace {

bool ContainsText(const std::vector<std::string>& AList, const std::string& AText) {
  return std::any_of(AList.begin(), AList.end(),
                     [&AText](const std::string& AItem) { return SameText(AItem, AText); });
}

bool AllFoundIn(const std::vector<std::string>& AFrom, const std::vector<std::string>& AIn) {
  return std::all_of(AFrom.begin(), AFrom.end(),
                     [&AIn](const std::string& AItem) { return ContainsText(AIn, AItem); });
}

constexpr std::chrono::milliseconds cPollInterval{1000};

std::mutex InstanceLock;
std::unique_ptr<TIPMonitor> Instance;

} // namespace

TIPMonitor::TIPMonitor(TAddressSource ASource, TPoster APoster, std::chrono::milliseconds AInterval)
    : FSource(std::move(ASource)), FPoster(std::move(APoster)), FInterval(AInterval) {
  FAddresses = FSource();
  try {
    FThread = std::thread([this] { Poll(); });
  } catch (const std::system_error& E) {
    // Without its thread the monitor still answers with the addresses it took at the start.
    TOSLog::d(std::string("The address monitor cannot start its thread: ") + E.what());
  }
}

TIPMonitor::~TIPMonitor() {
  Stop();
}

void TIPMonitor::AddListener(std::weak_ptr<IIPListener> AListener) {
  std::lock_guard Guard(FLock);
  FListeners.push_back(std::move(AListener));
}

std::vector<std::string> TIPMonitor::GetLocalAddresses() const {
  std::lock_guard Guard(FLock);
  return FAddresses;
}

void TIPMonitor::Stop() {
  {
    std::lock_guard Guard(FWakeLock);
    *FStopped = true;
  }
  FWake.notify_all();
  if (FThread.joinable())
    FThread.join();
}

bool TIPMonitor::AddressesDiffer(const std::vector<std::string>& A,
                                 const std::vector<std::string>& B) {
  return A.size() != B.size() || !AllFoundIn(A, B) || !AllFoundIn(B, A);
}

std::vector<std::string> TIPMonitor::LocalAddressTexts() {
  std::vector<std::string> Texts;
  for (const auto& Address : GetLocalAddressList())
    Texts.push_back(Address.Address);
  return Texts;
}

void TIPMonitor::Poll() {
  while (!*FStopped) {
    bool Changed = false;
    // A failing look at the addresses is reported and tried again at the next round.
    GuardedCall([&] {
      Changed = AddressesDiffer(FSource(), GetLocalAddresses());
      if (!Changed)
        return;
      // The notification runs later on the UI thread, where the monitor is also released: the
      // shared flag tells it whether the monitor is still there.
      FPoster([this, Stopped = FStopped] {
        if (!*Stopped)
          GuardedCall([this] { Notify(); });
      });
    });
    if (Changed && !SleepUnlessStopped(FInterval))
      return;
    if (!SleepUnlessStopped(FInterval))
      return;
  }
}

bool TIPMonitor::SleepUnlessStopped(std::chrono::milliseconds ADuration) {
  std::unique_lock Guard(FWakeLock);
  return !FWake.wait_for(Guard, ADuration, [this] { return FStopped->load(); });
}

void TIPMonitor::Notify() {
  TOSLog::d("Local address change");
  std::vector<std::weak_ptr<IIPListener>> Listeners;
  {
    std::lock_guard Guard(FLock);
    FAddresses = FSource();
    Listeners = FListeners;
  }
  for (const auto& Weak : Listeners)
    if (const auto Listener = Weak.lock())
      Listener->IPAddressesChanged();
}

TIPMonitor& IPMonitor() {
  std::lock_guard Guard(InstanceLock);
  if (!Instance)
    Instance = std::make_unique<TIPMonitor>(&TIPMonitor::LocalAddressTexts, &TUIThread::Queue,
                                            cPollInterval);
  return *Instance;
}

void ReleaseIPMonitor() {
  std::unique_ptr<TIPMonitor> Released;
  {
    std::lock_guard Guard(InstanceLock);
    Released = std::move(Instance);
  }
}

} // namespace OV
