#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OV {

enum class TIPVersion { IPv4, IPv6 };

struct TLocalAddress {
  std::string Address;
  TIPVersion Version = TIPVersion::IPv4;
};

// The machine's local addresses as the network stack lists them, in its order.
std::vector<TLocalAddress> GetLocalAddressList();

class IIPListener {
public:
  virtual ~IIPListener() = default;
  virtual void IPAddressesChanged() = 0;
};

// Watches the machine's local addresses (all IP versions) from a polling thread and tells its
// listeners on the UI thread when they change.
class TIPMonitor {
public:
  using TAddressSource = std::function<std::vector<std::string>()>;
  using TPoster = std::function<void(std::function<void()>)>;

  // ASource lists the addresses, APoster hands work to the UI thread, AInterval is the pause
  // between two looks. Takes the first list and starts polling at once.
  TIPMonitor(TAddressSource ASource, TPoster APoster, std::chrono::milliseconds AInterval);
  ~TIPMonitor();
  TIPMonitor(const TIPMonitor&) = delete;
  TIPMonitor& operator=(const TIPMonitor&) = delete;

  // Listeners are held weakly: one that is gone is skipped. There is no removal.
  void AddListener(std::weak_ptr<IIPListener> AListener);
  std::vector<std::string> GetLocalAddresses() const;
  // Stops the polling thread and waits for it; later notifications are dropped.
  void Stop();

  // Different sizes, or an address of one missing from the other (ignoring case), either way.
  static bool AddressesDiffer(const std::vector<std::string>& A, const std::vector<std::string>& B);
  // Every local address of every IP version, as text.
  static std::vector<std::string> LocalAddressTexts();

private:
  TAddressSource FSource;
  TPoster FPoster;
  std::chrono::milliseconds FInterval;
  mutable std::mutex FLock;
  std::vector<std::string> FAddresses;
  std::vector<std::weak_ptr<IIPListener>> FListeners;
  std::shared_ptr<std::atomic<bool>> FStopped = std::make_shared<std::atomic<bool>>(false);
  std::mutex FWakeLock;
  std::condition_variable FWake;
  std::thread FThread;

  void Poll();
  bool SleepUnlessStopped(std::chrono::milliseconds ADuration);
  void Notify();
};

// The process-wide monitor, created (and polling) on first call with the system's addresses and
// the UI thread's queue.
TIPMonitor& IPMonitor();
// Stops and releases the process-wide monitor if it was created; called once at exit, before
// the UI framework goes away.
void ReleaseIPMonitor();

} // namespace OV
