#pragma once

#include "OV.Connectivity.IPMonitor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace NB {

// Puts the router on the network: a plain-HTTP listener that hands every request to the
// dispatcher (TNimboWebModule). An event loop accepts connections and reads each request to its
// end under a deadline, so a slow or silent client costs a buffer, not a thread; only complete
// requests reach the worker pool, where actions may block on a tool for minutes. Inactive after
// creation; switched on and off from one thread (the UI thread).
class TNimboStandaloneServer {
public:
  using TActiveChangedEvent = std::function<void(TNimboStandaloneServer& ASender)>;
  using TStoppedEvent = std::function<void(TNimboStandaloneServer& ASender)>;

  struct TBinding {
    std::string IP;
    int Port = 0;
    OV::TIPVersion IPVersion = OV::TIPVersion::IPv4;
  };

  static constexpr int cDefaultPort = 80;
  static constexpr int cMaxPort = 65535;
  static constexpr const char* cDefaultBindAddress = "0.0.0.0";
  // How long requests in progress may still be answered after a switch-off; then their
  // connections are closed.
  static constexpr std::chrono::seconds cStopDeadline{30};
  // How long destroying the server waits for requests in progress.
  static constexpr std::chrono::seconds cShutdownDeadline{5};
  // No endpoint takes more; a larger body is refused before it is read.
  static constexpr size_t cMaxBodyLength = 1024 * 1024;
  static constexpr size_t cMaxHeaderLength = 64 * 1024;
  // A request must be complete this long after its first byte.
  static constexpr std::chrono::seconds cRequestTimeout{10};
  // An open connection waiting for its next request is closed after this long, which answers
  // also tell clients (Keep-Alive: timeout=5). Clients keep a connection for less than the hint
  // (Node's fetch 2 s less, and not at all for a hint of 2 s), so a shorter one costs every
  // request a new connection.
  static constexpr std::chrono::seconds cKeepAliveTimeout{5};
  static constexpr size_t cKeepAliveMaxCount = 1000;
  // How an answer's writing is let go on: as long as the client takes some of it every IdleTimeout
  // and, once the writing has lasted RateWindow, at least MinRate bytes a second over the last
  // RateWindow. A slow but steady reader gets a large answer; one that takes almost nothing does
  // not hold the connection.
  struct TWritePace {
    std::chrono::milliseconds IdleTimeout{10'000};
    std::chrono::milliseconds RateWindow{30'000};
    size_t MinRate = 16 * 1024;
  };
  // Open connections one client may hold; more are closed at once. An IPv6 client is counted by
  // its /64 network, which one host commonly holds whole.
  static constexpr size_t cMaxConnectionsPerAddress = 64;
  // Descriptors kept free of connections, for the files and tools that requests use; the
  // listener holds at most the descriptor limit less these, and closes more at once.
  static constexpr size_t cReservedDescriptors = 128;
  // How long accepting pauses when the process has no descriptor left, unless a connection
  // closes first.
  static constexpr std::chrono::milliseconds cAcceptPause{100};

  TNimboStandaloneServer();
  ~TNimboStandaloneServer();
  TNimboStandaloneServer(const TNimboStandaloneServer&) = delete;
  TNimboStandaloneServer& operator=(const TNimboStandaloneServer&) = delete;

  bool GetIsActive() const;
  // Switching on binds to the bind address; a failure (port taken, no rights, an address that is
  // not the machine's) leaves the server inactive and is not raised: GetStartError says why.
  // Switching off closes the listening socket before it returns and never waits for a request:
  // idle connections close at once, busy ones after their answer or at the stop deadline, and
  // OnStopped follows once every connection is closed.
  void SetIsActive(bool AValue);
  // Waits until every switched-off listener has ended, or until AUntil; then closes the
  // connections of those still busy. True when all ended in time.
  bool WaitStopped(std::chrono::steady_clock::time_point AUntil);
  // How long answers may still be written after a switch-off; from the next switch-off on.
  void SetStopDeadline(std::chrono::milliseconds AValue) { FStopDeadline = AValue; }
  // Why the last switch-on failed, for people: "Port 9001 is already in use by another program"
  // when another socket holds the port, the system's message otherwise; empty after a switch-on
  // that worked.
  const std::string& GetStartError() const { return FStartError; }
  // The last switch-on failed because another socket holds the port.
  bool GetPortTaken() const { return FPortTaken; }
  int GetPort() const;
  // Restarts an active server on the new port; a port outside 0..65535 raises ERangeError and
  // leaves the server off on its old port.
  void SetPort(int AValue);
  const std::string& GetBindAddress() const { return FBindAddress; }
  // "0.0.0.0" (every IPv4 address), "::" (every address, IPv6 too) or one address of the
  // machine. Restarts an active server on the new address.
  void SetBindAddress(const std::string& AValue);

  // How long a request may take from its first byte to its last; from the next start on.
  void SetRequestTimeout(std::chrono::milliseconds AValue) { FRequestTimeout = AValue; }
  // How answers are written; from the next start on.
  void SetWritePace(const TWritePace& AValue) { FWritePace = AValue; }

  // Where the service can be reached: "<address>:<port>" per local IPv4 address while active.
  std::vector<std::string> GetBoundIPAddresses() const;
  // The machine's local IPv4 addresses, each followed by ":" and APort when APort is not empty.
  static std::vector<std::string> GetLocalIPAddresses(const std::string& APort);
  // The listener's bindings while active; port 0 is reported as the port the system chose.
  std::vector<TBinding> GetBindings() const;

  TActiveChangedEvent OnActiveChanged;
  // A switch-off has closed its last connection; raised on the thread that closed it (a thread
  // of the listener or of a request). Set it before switching on.
  TStoppedEvent OnStopped;

  // The client a connection from AAddress is counted as: the address itself, or the /64 network
  // of an IPv6 address ("2001:db8:1:2::/64").
  static std::string ClientOf(const std::string& AAddress);

  // The event loop, connections and workers of an active server (NB.Listener).
  class TListener;

private:
  int FPort = cDefaultPort;
  std::string FBindAddress = cDefaultBindAddress;
  std::chrono::milliseconds FRequestTimeout = cRequestTimeout;
  TWritePace FWritePace;
  std::chrono::milliseconds FStopDeadline = cStopDeadline;
  std::vector<TBinding> FBindings;
  std::unique_ptr<TListener> FListener;
  // Switched off, with requests still being answered.
  std::vector<std::unique_ptr<TListener>> FRetired;
  std::string FStartError;
  bool FPortTaken = false;

  bool Start();
  void Stop();
  // Joins the switched-off listeners that have ended.
  void ReapRetired();
  void Restart(const std::function<void()>& AChange);
};

} // namespace NB
