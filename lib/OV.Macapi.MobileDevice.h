#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OV {

// How the device daemon reaches a device: by cable or over the network (Wi-Fi pairing). A device
// on both is listed once per leg, under the same identifier.
enum class TDeviceLeg { USB, Network };

// The few device-framework operations the device monitor needs. A device is named by the opaque
// reference delivered with its arrival notification. Status codes are 0 on success.
class IMobileDeviceAPI {
public:
  // Message codes of a notification.
  static constexpr int cDeviceArrived = 1;
  static constexpr int cDeviceLeft = 2;
  // What mounting answers when the device is locked.
  static constexpr uint32_t cDeviceLocked = 0xE80000E2;

  using TNotification =
      std::function<void(const std::string& ADevice, int AMessage, TDeviceLeg ALeg)>;

  virtual ~IMobileDeviceAPI() = default;
  virtual uint32_t NotificationSubscribe(TNotification ANotification) = 0;
  // No notification is delivered once this returns.
  virtual void NotificationUnsubscribe() = 0;
  virtual uint32_t Connect(const std::string& ADevice) = 0;
  virtual std::string CopyDeviceIdentifier(const std::string& ADevice) = 0;
  virtual std::optional<std::string> CopyValue(const std::string& ADevice,
                                               const std::string& AKey) = 0;
  // Mounts the developer disk image with its signature bytes and image type ("Developer").
  virtual uint32_t MountImage(const std::string& ADevice, const std::string& AImagePath,
                              const std::vector<uint8_t>& AImageSignature,
                              const std::string& AImageType) = 0;
};

// The platform's implementation (libimobiledevice on Linux).
std::shared_ptr<IMobileDeviceAPI> CreatePlatformMobileDeviceAPI();

// One entry of the device daemon's list.
struct TDaemonDevice {
  std::string UDID;
  TDeviceLeg Leg = TDeviceLeg::USB;
};

// Asks the platform's device daemon once for its entries (one per device and leg); false when
// the daemon cannot be reached.
bool ListDaemonDevices(std::vector<TDaemonDevice>& ADevices);
// The identifiers of the attached devices, each once; false when the daemon cannot be reached.
bool ProbeDeviceDaemon(std::vector<std::string>& ADevices);

} // namespace OV
