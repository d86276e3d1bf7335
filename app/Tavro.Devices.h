#pragma once

#include "OV.Json.h"
#include "OV.MobileDevice.h"

#include <string>
#include <vector>

namespace Tavro {

// One device as "tavro devices" shows it: the device daemon's values, devicectl's record, the
// lock state and what keeps a deploy from working.
struct TDeviceReport {
  OV::TDeviceReadiness Readiness;
  std::string LockState;
};

// The devices of this machine read once, for the command line: the device daemon's entries
// (read as the service reads them) and devicectl's list.
struct TDevicesReport {
  bool DaemonReachable = false;
  bool CoreDeviceListed = false;
  std::string CoreDeviceError;
  std::vector<TDeviceReport> Devices;
};

class TDevices {
public:
  // The version of the --json document's layout.
  static constexpr int cJSONFormat = 1;

  // Reads every device the daemon lists and what devicectl says; AWithLockState asks each
  // device's lock state too (a devicectl run per iOS 17 device).
  static TDevicesReport Read(bool AWithLockState);
  // Reads with the given monitor, which the device daemon's entries are fed into.
  static TDevicesReport Read(OV::TMobileDeviceMonitor& AMonitor, bool AWithLockState);

  // "usb", "network" or "usb+network"; "-" for a device the daemon does not list.
  static std::string ConnectionName(const OV::TDeviceReadiness& AReadiness);
  // A table: identifier, name, iOS, connection, lock, pairing, Developer Mode, ready.
  static std::string ToText(const TDevicesReport& AReport);
  static OV::TJSON ToJSONValue(const TDevicesReport& AReport);
};

} // namespace Tavro
