#pragma once

#include "OV.CoreDevice.h"
#include "OV.Json.h"
#include "OV.Macapi.MobileDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace OV {

enum class TDeviceStatus { Connected, Disconnected };

struct TDeviceInfo {
  std::string DeviceBuildVersion;
  std::string DeviceHandle;
  std::string DeviceID;
  std::string DeviceName;
  std::string DeviceProductVersion;
  std::string HardwareModel;
  // The legs the device daemon lists the device on; it leaves when the last one goes.
  std::set<TDeviceLeg> Legs;

  // The major number of DeviceProductVersion (0 when it has none).
  int MajorVersion() const;

  // The device-support folder whose disk image suits this device; empty when none does.
  std::string GetDeveloperDiskImagePathRoot() const;
  std::string GetDeveloperDiskImagePath() const;
  std::string GetDeveloperDiskImageSigPath() const;
  // {"DeviceID", "DeviceName", "DeviceProductVersion", "DeviceBuildVersion", "DeviceIsLocked"}.
  TJSON ToJSONValue(const std::string& ALockState) const;
};

// Orders device-support folders by version, largest first ("16.4.1 (20E252)" gives 1641).
class TVersionFolderComparer {
public:
  static int Key(const std::string& AFolder);
  bool operator()(const std::string& A, const std::string& B) const { return Key(A) > Key(B); }
};

using TDeviceInfos = std::map<std::string, TDeviceInfo>;

// What keeps devicectl from deploying to a device, and what the user does about it.
struct TDeviceProblem {
  // "developer-mode", "not-paired", "ios16", "unknown-to-devicectl", "ddi-services".
  std::string Id;
  std::string Text;
  std::string Fix;
  // Whether a deploy is refused for it (devicectl would fail).
  bool RefusesDeploy = false;
};

// What is known of one device: the device daemon's values (when it lists it) and devicectl's
// record (when devicectl answered and knows it).
struct TDeviceReadiness {
  std::string DeviceID;
  std::optional<TDeviceInfo> Info;
  std::optional<TCoreDeviceRecord> CoreDevice;
  // Whether devicectl's list could be read; without it nothing is said of readiness.
  bool CoreDeviceListed = false;
  // Why the list could not be read.
  std::string CoreDeviceError;

  std::vector<TDeviceProblem> Problems() const;
  // The first problem that refuses a deploy; empty when there is none.
  std::optional<TDeviceProblem> DeployRefusal() const;
};
using TDeviceStatusEvent = std::function<void(class TMobileDeviceMonitor* ASender,
                                              const TDeviceInfo& AInfo, TDeviceStatus AStatus)>;

// Tracks the iOS devices attached to this machine.
class TMobileDeviceMonitor {
public:
  explicit TMobileDeviceMonitor(std::shared_ptr<IMobileDeviceAPI> AAPI);
  ~TMobileDeviceMonitor();
  TMobileDeviceMonitor(const TMobileDeviceMonitor&) = delete;
  TMobileDeviceMonitor& operator=(const TMobileDeviceMonitor&) = delete;

  // The process-wide monitor over the platform's device API.
  static TMobileDeviceMonitor& Current();
  // The folder holding the developer disk images of each iOS version: that of the Xcode that
  // xcode-select names; TAVRO_DEVICE_SUPPORT_ROOT moves it.
  static std::string DeviceSupportRoot();
  // The folder for the developer folder xcode-select printed (line feeds and blanks around it are
  // dropped). An empty answer, or a developer folder without one (the Command Line Tools), gives
  // the standard Xcode's, where images may still be when another Xcode is selected.
  static std::string DeviceSupportRootOf(const std::string& ADeveloperFolder);

  // Replaces the device API (tests): the table empties and the subscription has to be renewed.
  void SetAPI(std::shared_ptr<IMobileDeviceAPI> AAPI);

  bool IsActive() const;
  // Switched on, device changes are reported to the handler, on the platform's thread. Switching
  // off unsubscribes and waits for a report in progress; none follows, and the table empties.
  void SetIsActive(bool AValue);

  void SetOnDeviceStatus(TDeviceStatusEvent AHandler);

  // A copy of the table: it changes on the notification thread while requests read it.
  TDeviceInfos DeviceInfos() const;
  bool IsDevicePresent(const std::string& ADeviceID) const;
  // False when no mount attempt could be made (unknown device, disk image missing).
  bool IsDeviceLocked(const std::string& ADeviceID, bool& AIsLocked);
  // "Locked", "Unlocked" or "Unknown": devicectl's answer for iOS 17 and later, a mount attempt
  // of the classic disk image for older systems.
  std::string DeviceLockState(const TDeviceInfo& AInfo);
  // devicectl's view of the devices, read again when the device daemon reported a change since
  // the last reading (AFresh: read again in any case).
  std::vector<TDeviceReadiness> Readiness(bool AFresh = false);
  TDeviceReadiness ReadinessOf(const std::string& ADeviceID, bool AFresh = false);
  // Replaces how devicectl's list is read (tests); empty: devicectl itself.
  using TCoreDeviceLister =
      std::function<bool(std::vector<TCoreDeviceRecord>& ARecords, std::string& AError)>;
  void SetCoreDeviceLister(TCoreDeviceLister ALister);
  // The devices as the JSON array the IDE reads; one mount attempt per device.
  TJSON DeviceInfosToJSONValue();

  // Handles one notification of the device API.
  void HandleNotification(const std::string& ADevice, int AMessage,
                          TDeviceLeg ALeg = TDeviceLeg::USB);

private:
  struct TNotificationGate {
    std::mutex Lock;
    bool Open = true;
  };

  std::shared_ptr<IMobileDeviceAPI> FAPI;
  std::shared_ptr<TNotificationGate> FGate;
  mutable std::mutex FLock;
  TDeviceInfos FDeviceInfos;
  bool FIsActive = false;
  TDeviceStatusEvent FOnDeviceStatus;
  // devicectl's list as last read; FChanges counts the device daemon's changes so that a list
  // read while one happened is not kept as current.
  std::mutex FCoreDeviceLock;
  std::vector<TCoreDeviceRecord> FCoreDevices;
  std::string FCoreDeviceError;
  bool FCoreDevicesListed = false;
  uint64_t FChanges = 1;
  uint64_t FCoreDevicesAt = 0;
  TCoreDeviceLister FCoreDeviceLister;

  void Deactivate(IMobileDeviceAPI& AAPI);
  void DeviceArrived(const std::string& ADevice, TDeviceLeg ALeg);
  void DeviceLeft(const std::string& ADevice, TDeviceLeg ALeg);
  void ReadCoreDevices(bool AFresh);
  std::string CoreDeviceLockState(const TDeviceInfo& AInfo);
  void RaiseStatus(const TDeviceInfo& AInfo, TDeviceStatus AStatus);
  uint32_t MountDeviceImage(const TDeviceInfo& AInfo);
};

} // namespace OV
