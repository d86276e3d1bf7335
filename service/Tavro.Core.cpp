#include "Tavro.Core.h"
#include "Tavro.Credentials.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"

#include <QFile>
#include <algorithm>
#include <mutex>

// Resources of a static library have to be registered by name, outside any namespace.
static void RegisterTemplateResources() {
  static std::once_flag Registered;
  std::call_once(Registered, [] { Q_INIT_RESOURCE(templates); });
}

namespace Tavro {

namespace {

// The router and the exception manager keep their listeners for the whole run; these hand the
// calls to the core only while it exists.
class TRouterLogForwarder : public NB::IWebLogListener {
public:
  explicit TRouterLogForwarder(std::weak_ptr<TCore> ACore) : FCore(std::move(ACore)) {}
  void Log(const std::string& AMsg) override {
    if (const auto Core = FCore.lock())
      Core->Log(AMsg);
  }

private:
  std::weak_ptr<TCore> FCore;
};

class TExceptionForwarder : public OV::IExceptionListener {
public:
  explicit TExceptionForwarder(std::weak_ptr<TCore> ACore) : FCore(std::move(ACore)) {}
  void ExceptionRaised(const OV::TExceptionInfo& AInfo) override {
    if (const auto Core = FCore.lock())
      Core->ExceptionRaised(AInfo);
  }

private:
  std::weak_ptr<TCore> FCore;
};

int ConfiguredPort() {
  return TTavroConfig::GetCurrent()->Port;
}

// An empty setting keeps the address the listener has always bound.
std::string ConfiguredBindAddress() {
  const std::string Address = OV::Trim(TTavroConfig::GetCurrent()->BindAddress);
  return Address.empty() ? cDefaultBindAddress : Address;
}

bool IsPortInRange(int APort) {
  return APort >= 0 && APort <= NB::TNimboStandaloneServer::cMaxPort;
}

std::string JoinLines(const std::vector<std::string>& ALines, const std::string& ASeparator) {
  std::string Text;
  for (size_t I = 0; I < ALines.size(); ++I)
    Text += (I > 0 ? ASeparator : "") + ALines[I];
  return Text;
}

} // namespace

TCore::TCore() = default;

TCore::~TCore() = default;

std::shared_ptr<TCore> TCore::Create() {
  std::shared_ptr<TCore> Core(new TCore());
  Core->Initialize();
  return Core;
}

void TCore::Initialize() {
  DeployTemplates();
  NB::Nimbo().AddLogListener(std::make_shared<TRouterLogForwarder>(weak_from_this()));
  OV::IPMonitor().AddListener(weak_from_this());
  OV::ExceptionManager()->AddListener(std::make_shared<TExceptionForwarder>(weak_from_this()));
  TLogger::Log(TTavroConfig::GetAppVersion());
  TCredentials::MigrateDefaultPassword();
  FAccessPolicy = std::make_shared<TAccessPolicy>();
  FAccessPolicy->Apply(*TTavroConfig::GetCurrent());
  NB::Nimbo().Authorization(FAccessPolicy);
  const int Port = ConfiguredPort();
  FServer = std::make_unique<NB::TNimboStandaloneServer>();
  // An unusable port or address is reported when the server is switched on (see
  // TakeConfiguredPort).
  if (IsPortInRange(Port))
    FServer->SetPort(Port);
  if (TAccessPolicy::IsAddress(ConfiguredBindAddress()))
    FServer->SetBindAddress(ConfiguredBindAddress());
  FServer->OnActiveChanged = [this](NB::TNimboStandaloneServer&) {
    if (OnActiveChanged)
      OnActiveChanged(*this);
  };
  // A switch-off returns at once; its end is told when the last client has been let go, unless
  // the server has been switched on again meanwhile (a new port).
  FServer->OnStopped = [Weak = weak_from_this()](NB::TNimboStandaloneServer&) {
    OV::TUIThread::Queue([Weak] {
      if (const auto Core = Weak.lock(); Core && !Core->GetIsActive())
        TLogger::Log("Server is now: Inactive");
    });
  };
  OV::TIdleCaller::CallOnNextIdle([Weak = weak_from_this()] {
    if (const auto Core = Weak.lock())
      Core->Ready();
  });
}

void TCore::DeployTemplates() {
  RegisterTemplateResources();
  DeployResourceFile(cExportOptionsResource,
                     OV::TPathHelper::GetAppDocumentsFile(cExportOptionsFileName));
  DeployResourceFile(cInfoResource, OV::TPathHelper::GetAppDocumentsFile(cInfoFileName));
}

void TCore::DeployResourceFile(const std::string& AResourceName, const std::string& AFileName) {
  if (OV::TPathHelper::PathExists(AFileName))
    return;
  QFile Resource(QString::fromStdString(":/" + AResourceName));
  if (!Resource.open(QIODevice::ReadOnly))
    return;
  const QByteArray Bytes = Resource.readAll();
  OV::TFileHelper::WriteAllTextAtomic(AFileName, std::string(Bytes.constData(), Bytes.size()));
}

// A configured port of 0 or less leaves the server off at start-up.
void TCore::Ready() {
  const bool StartWanted = ConfiguredPort() > 0;
  if (StartWanted)
    SetIsActive(true);
  if (OnReady)
    OnReady(*this, StartWanted && !GetIsActive());
}

void TCore::Start() {
  auto& Monitor = OV::TMobileDeviceMonitor::Current();
  Monitor.SetOnDeviceStatus([Weak = weak_from_this()](OV::TMobileDeviceMonitor*,
                                                      const OV::TDeviceInfo& AInfo,
                                                      OV::TDeviceStatus AStatus) {
    if (const auto Core = Weak.lock())
      Core->DeviceStatusChanged(AInfo, AStatus);
  });
  Monitor.SetIsActive(true);
}

bool TCore::GetIsActive() const {
  return FServer->GetIsActive();
}

int TCore::GetPort() const {
  return FServer->GetPort();
}

bool TCore::TakeConfiguredPort() {
  const int Port = ConfiguredPort();
  if (!IsPortInRange(Port)) {
    FStartError = "Port " + std::to_string(Port) +
                  " is outside the range 0 to 65535; the server cannot listen on it";
    return false;
  }
  FServer->SetPort(Port);
  return true;
}

bool TCore::TakeConfiguredBindAddress() {
  const std::string Address = ConfiguredBindAddress();
  if (!TAccessPolicy::IsAddress(Address)) {
    FStartError =
        "Bind address \"" + Address + "\" is not an IP address; the server cannot listen on it";
    return false;
  }
  FServer->SetBindAddress(Address);
  return true;
}

bool TCore::ListensWhereConfigured() const {
  return FServer->GetPort() == ConfiguredPort() &&
         FServer->GetBindAddress() == ConfiguredBindAddress();
}

void TCore::SetIsActive(bool AValue) {
  if (AValue == FServer->GetIsActive())
    return;
  if (!AValue) {
    // Switching off needs no usable port or address: an unusable one is simply not taken over.
    if (IsPortInRange(ConfiguredPort()))
      FServer->SetPort(ConfiguredPort());
    if (TAccessPolicy::IsAddress(ConfiguredBindAddress()))
      FServer->SetBindAddress(ConfiguredBindAddress());
    FServer->SetIsActive(false);
    return;
  }
  if (!TakeConfiguredPort() || !TakeConfiguredBindAddress()) {
    StartFailed(FStartError);
    return;
  }
  FServer->SetIsActive(true);
  if (!FServer->GetIsActive()) {
    // The listener says what happened; what the user can do about it is the service's to say.
    StartFailed(FServer->GetStartError() + (FServer->GetPortTaken() ? cPortTakenAdvice : ""));
    return;
  }
  FStartError.clear();
  TLogger::Log("Server is now: Active on Port: " + std::to_string(FServer->GetPort()));
  IPAddressesChanged();
}

void TCore::StartFailed(const std::string& AReason) {
  FStartError = AReason;
  if (!AReason.empty())
    TLogger::Log(AReason, TLogLevel::Error);
  TLogger::Log("Server is now: Inactive");
}

void TCore::OptionsChanged() {
  const auto Config = TTavroConfig::GetCurrent();
  FAccessPolicy->Apply(*Config);
  if (FServer->GetIsActive() && !ListensWhereConfigured()) {
    SetIsActive(false);
    SetIsActive(true);
  }
  NB::Nimbo().UpdateLogOption(NB::TLogOption::Requests, Config->ShowDeepDiagnostics);
}

void TCore::Log(const std::string& AMsg) {
  TLogger::Log(AMsg, TLogLevel::Normal);
}

bool TCore::AddressesChanged(const std::vector<std::string>& AFresh,
                             const std::vector<std::string>& AKnown) {
  if (AFresh.size() != AKnown.size())
    return true;
  for (const auto& Address : AFresh)
    if (std::find(AKnown.begin(), AKnown.end(), Address) == AKnown.end())
      return true;
  return false;
}

void TCore::IPAddressesChanged() {
  const std::vector<std::string> Fresh =
      FServer ? FServer->GetBoundIPAddresses() : std::vector<std::string>();
  if (!AddressesChanged(Fresh, FIPs))
    return;
  FIPs = Fresh;
  TLogger::Log("Local addresses (may or may not be bound to any or all):");
  for (const auto& Address : FIPs)
    TLogger::Log(Address);
}

void TCore::ExceptionRaised(const OV::TExceptionInfo& AInfo) {
  TLogger::Log("Exception - " + AInfo.ClassName + ": " + AInfo.Message, TLogLevel::Error);
  TLogger::Log(JoinLines(AInfo.StackTrace, "\r\n"), TLogLevel::Error);
}

void TCore::DeviceStatusChanged(const OV::TDeviceInfo& AInfo, OV::TDeviceStatus AStatus) {
  TLogger::Log(std::string(cStatusCaptions[static_cast<int>(AStatus)]) + ": " + AInfo.DeviceName +
                   " (" + AInfo.DeviceID + ") - " + AInfo.DeviceProductVersion + " (" +
                   AInfo.DeviceBuildVersion + ") " + AInfo.HardwareModel,
               TLogLevel::Normal);
}

} // namespace Tavro
