#pragma once

#include "NB.Core.h"
#include "NB.StandaloneServer.h"
#include "OV.Connectivity.IPMonitor.h"
#include "OV.Exceptions.h"
#include "OV.MobileDevice.h"
#include "Tavro.AccessPolicy.h"
#include "Tavro.Consts.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tavro {

// Captions of OV::TDeviceStatus in the device log lines.
inline constexpr const char* cStatusCaptions[] = {"Connected", "Disconnected"};

// The non-visual heart of the service: deploys the templates, connects the router, the network
// monitor and the exception manager to the application log, and owns the HTTP server, which it
// starts on the configured address and port once the UI loop is first idle; its access policy
// decides which clients the router serves. All operations run on the UI thread.
class TCore : public NB::IWebLogListener,
              public OV::IIPListener,
              public OV::IExceptionListener,
              public std::enable_shared_from_this<TCore> {
public:
  using TActiveChangedEvent = std::function<void(TCore& ASender)>;
  // AStartFailed: the server was to start (a port above 0) and could not.
  using TReadyEvent = std::function<void(TCore& ASender, bool AStartFailed)>;

  static constexpr const char* cExportOptionsResource = "exportOptionsTemplate";
  static constexpr const char* cExportOptionsFileName = cExportOptionsTemplateFileName;
  static constexpr const char* cInfoResource = "infoTemplate";
  static constexpr const char* cInfoFileName = cInfoTemplateFileName;
  // Follows the listener's "Port N is already in use by another program".
  static constexpr const char* cPortTakenAdvice =
      "; choose another port in Options, or stop the other program";

  // Runs the whole start-up sequence; the server is started later, at the first idle moment.
  static std::shared_ptr<TCore> Create();
  ~TCore() override;
  TCore(const TCore&) = delete;
  TCore& operator=(const TCore&) = delete;

  // Logs every device change of the process-wide device monitor, which it switches on.
  void Start();

  bool GetIsActive() const;
  // Switching on logs why it failed, when it does, before "Server is now: Inactive".
  void SetIsActive(bool AValue);
  int GetPort() const;
  // Why the last switch-on failed; empty after one that worked.
  const std::string& GetStartError() const { return FStartError; }
  // Called after the user has confirmed changed options.
  void OptionsChanged();

  void Log(const std::string& AMsg) override;
  void IPAddressesChanged() override;
  void ExceptionRaised(const OV::TExceptionInfo& AInfo) override;
  void DeviceStatusChanged(const OV::TDeviceInfo& AInfo, OV::TDeviceStatus AStatus);

  // The server itself, for the listener's bindings.
  const NB::TNimboStandaloneServer& GetServer() const { return *FServer; }

  // Writes the resource AResourceName to AFileName unless that file exists already; a missing
  // resource writes nothing.
  static void DeployResourceFile(const std::string& AResourceName, const std::string& AFileName);
  // The export and archive templates in the documents folder, unless the user's own are there;
  // the service does it on start, a job run from the command line before it starts.
  static void DeployTemplates();

  TActiveChangedEvent OnActiveChanged;
  // Raised once, after the deferred start at the first idle moment.
  TReadyEvent OnReady;

private:
  std::vector<std::string> FIPs;
  std::unique_ptr<NB::TNimboStandaloneServer> FServer;
  std::shared_ptr<TAccessPolicy> FAccessPolicy;
  std::string FStartError;

  TCore();
  void Initialize();
  void Ready();
  // Hands the configured port to the server when it can take it; otherwise keeps why not in
  // FStartError and answers false.
  bool TakeConfiguredPort();
  // The configured bind address, the same way.
  bool TakeConfiguredBindAddress();
  // Logs AReason (when there is one) and that the server is off.
  void StartFailed(const std::string& AReason);
  bool ListensWhereConfigured() const;
  static bool AddressesChanged(const std::vector<std::string>& AFresh,
                               const std::vector<std::string>& AKnown);
};

} // namespace Tavro
