#pragma once

#include "OV.Connectivity.IPMonitor.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace NB {

// Puts the router on the network: a plain-HTTP listener on all IPv4 addresses of the machine
// that hands every request to the dispatcher (TNimboWebModule). Inactive after creation;
// switched on and off from one thread (the UI thread).
class TNimboStandaloneServer {
public:
  using TActiveChangedEvent = std::function<void(TNimboStandaloneServer& ASender)>;

  struct TBinding {
    std::string IP;
    int Port = 0;
    OV::TIPVersion IPVersion = OV::TIPVersion::IPv4;
  };

  static constexpr int cDefaultPort = 80;
  static constexpr int cMaxPort = 65535;
  // Listener threads: each open connection keeps one for as long as it stays open.
  static constexpr size_t cThreadPoolSize = 64;

  TNimboStandaloneServer();
  ~TNimboStandaloneServer();
  TNimboStandaloneServer(const TNimboStandaloneServer&) = delete;
  TNimboStandaloneServer& operator=(const TNimboStandaloneServer&) = delete;

  bool GetIsActive() const;
  // Switching on binds to the IPv4 wildcard; a failure (port taken, no rights) leaves the server
  // inactive and is not raised. Switching off waits for open connections to finish.
  void SetIsActive(bool AValue);
  int GetPort() const;
  // Restarts an active server on the new port; a port outside 0..65535 raises ERangeError and
  // leaves the server off on its old port.
  void SetPort(int AValue);

  // Where the service can be reached: "<address>:<port>" per local IPv4 address while active.
  std::vector<std::string> GetBoundIPAddresses() const;
  // The machine's local IPv4 addresses, each followed by ":" and APort when APort is not empty.
  static std::vector<std::string> GetLocalIPAddresses(const std::string& APort);
  // The listener's bindings while active; port 0 is reported as the port the system chose.
  std::vector<TBinding> GetBindings() const;

  // The settings of the HTTP library this listener runs with; shared with the benchmark's bare
  // server so that both are measured alike.
  static void ApplyListenerSettings(httplib::Server& AServer);

  TActiveChangedEvent OnActiveChanged;

private:
  class TListener;

  int FPort = cDefaultPort;
  std::vector<TBinding> FBindings;
  std::unique_ptr<TListener> FListener;
  std::thread FListenerThread;

  bool Start();
  void Stop();
};

} // namespace NB
