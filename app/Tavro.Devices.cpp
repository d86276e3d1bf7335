#include "Tavro.Devices.h"

#include "OV.Macapi.MobileDevice.h"
#include "Tavro.Config.h"
#include "Tavro.TextTable.h"

#include <map>

namespace Tavro {

namespace {

std::string OrDash(const std::string& AText) {
  return AText.empty() ? "-" : AText;
}

std::string Name(const OV::TDeviceReadiness& AReadiness) {
  if (AReadiness.Info && !AReadiness.Info->DeviceName.empty())
    return AReadiness.Info->DeviceName;
  return AReadiness.CoreDevice ? AReadiness.CoreDevice->Name : "";
}

std::string OSVersion(const OV::TDeviceReadiness& AReadiness) {
  if (AReadiness.Info && !AReadiness.Info->DeviceProductVersion.empty())
    return AReadiness.Info->DeviceProductVersion;
  return AReadiness.CoreDevice ? AReadiness.CoreDevice->OSVersion : "";
}

std::string Ready(const OV::TDeviceReadiness& AReadiness) {
  if (!AReadiness.CoreDeviceListed)
    return "unknown";
  const auto Problems = AReadiness.Problems();
  return Problems.empty() ? "yes" : Problems.front().Text;
}

OV::TJSON Problems(const OV::TDeviceReadiness& AReadiness) {
  OV::TJSON List = OV::TJSON::array();
  for (const OV::TDeviceProblem& Problem : AReadiness.Problems())
    List.push_back({{"id", Problem.Id},
                    {"text", Problem.Text},
                    {"fix", Problem.Fix},
                    {"refusesDeploy", Problem.RefusesDeploy}});
  return List;
}

OV::TJSON CoreDeviceJSON(const OV::TDeviceReadiness& AReadiness) {
  if (!AReadiness.CoreDevice)
    return nullptr;
  const OV::TCoreDeviceRecord& Record = *AReadiness.CoreDevice;
  OV::TJSON DDI = nullptr;
  if (Record.DDIServicesAvailable)
    DDI = *Record.DDIServicesAvailable;
  return {{"name", Record.Name},
          {"osVersion", Record.OSVersion},
          {"pairingState", Record.PairingState},
          {"transportType", Record.TransportType},
          {"developerModeStatus", Record.DeveloperModeStatus},
          {"ddiServicesAvailable", DDI},
          {"tunnelState", Record.TunnelState}};
}

} // namespace

TDevicesReport TDevices::Read(bool AWithLockState) {
  OV::TMobileDeviceMonitor Monitor(OV::CreatePlatformMobileDeviceAPI());
  return Read(Monitor, AWithLockState);
}

TDevicesReport TDevices::Read(OV::TMobileDeviceMonitor& AMonitor, bool AWithLockState) {
  TDevicesReport Report;
  std::vector<OV::TDaemonDevice> Entries;
  Report.DaemonReachable = OV::ListDaemonDevices(Entries);
  // Each entry as the service's monitor takes an arrival, so that both read the same values.
  for (const OV::TDaemonDevice& Entry : Entries)
    AMonitor.HandleNotification(Entry.UDID, OV::IMobileDeviceAPI::cDeviceArrived, Entry.Leg);
  for (OV::TDeviceReadiness& Readiness : AMonitor.Readiness(true)) {
    TDeviceReport Device;
    Device.LockState =
        AWithLockState && Readiness.Info ? AMonitor.DeviceLockState(*Readiness.Info) : "Unknown";
    Device.Readiness = std::move(Readiness);
    Report.Devices.push_back(std::move(Device));
  }
  if (!Report.Devices.empty()) {
    Report.CoreDeviceListed = Report.Devices.front().Readiness.CoreDeviceListed;
    Report.CoreDeviceError = Report.Devices.front().Readiness.CoreDeviceError;
  } else {
    const OV::TDeviceReadiness None = AMonitor.ReadinessOf("");
    Report.CoreDeviceListed = None.CoreDeviceListed;
    Report.CoreDeviceError = None.CoreDeviceError;
  }
  return Report;
}

std::string TDevices::ConnectionName(const OV::TDeviceReadiness& AReadiness) {
  if (!AReadiness.Info || AReadiness.Info->Legs.empty())
    return "-";
  const auto& Legs = AReadiness.Info->Legs;
  const bool USB = Legs.count(OV::TDeviceLeg::USB) > 0;
  const bool Network = Legs.count(OV::TDeviceLeg::Network) > 0;
  return USB && Network ? "usb+network" : USB ? "usb" : "network";
}

std::string TDevices::ToText(const TDevicesReport& AReport) {
  std::vector<std::vector<std::string>> Rows{
      {"UDID", "NAME", "IOS", "CONNECTION", "LOCK", "PAIRING", "DEVELOPER MODE", "READY"}};
  for (const TDeviceReport& Device : AReport.Devices) {
    const OV::TDeviceReadiness& Readiness = Device.Readiness;
    const auto* Record = Readiness.CoreDevice ? &*Readiness.CoreDevice : nullptr;
    Rows.push_back({Readiness.DeviceID, OrDash(Name(Readiness)), OrDash(OSVersion(Readiness)),
                    ConnectionName(Readiness), Device.LockState,
                    Record ? OrDash(Record->PairingState) : "-",
                    Record ? OrDash(Record->DeveloperModeStatus) : "-", Ready(Readiness)});
  }
  std::string Text;
  if (!AReport.DaemonReachable)
    Text += "The device daemon cannot be reached: devices by cable or Wi-Fi are not listed.\n";
  if (!AReport.CoreDeviceListed)
    Text += "devicectl's device list cannot be read: " + AReport.CoreDeviceError + "\n";
  if (AReport.Devices.empty())
    return Text + "No devices.\n";
  Text += TextTable(Rows);
  for (const TDeviceReport& Device : AReport.Devices)
    for (const OV::TDeviceProblem& Problem : Device.Readiness.Problems())
      Text +=
          Device.Readiness.DeviceID + ": " + Problem.Text + "\n        fix: " + Problem.Fix + "\n";
  return Text;
}

OV::TJSON TDevices::ToJSONValue(const TDevicesReport& AReport) {
  OV::TJSON Devices = OV::TJSON::array();
  for (const TDeviceReport& Device : AReport.Devices) {
    const OV::TDeviceReadiness& Readiness = Device.Readiness;
    const bool Listed = Readiness.Info.has_value();
    Devices.push_back({{"udid", Readiness.DeviceID},
                       {"name", Name(Readiness)},
                       {"osVersion", OSVersion(Readiness)},
                       {"buildVersion", Listed ? Readiness.Info->DeviceBuildVersion : ""},
                       {"connection", ConnectionName(Readiness)},
                       {"lockState", Device.LockState},
                       {"coreDevice", CoreDeviceJSON(Readiness)},
                       {"problems", Problems(Readiness)}});
  }
  return {{"format", cJSONFormat},
          {"version", TTavroConfig::GetAppVersion()},
          {"daemonReachable", AReport.DaemonReachable},
          {"devicectl", {{"listed", AReport.CoreDeviceListed}, {"error", AReport.CoreDeviceError}}},
          {"devices", Devices}};
}

} // namespace Tavro
