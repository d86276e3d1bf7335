#pragma once

#include "OV.Macapi.MobileDevice.h"

#include <map>
#include <mutex>
#include <string>

namespace Tavro::Test {

// A device API without devices: tests plug devices in and out and script mount answers.
class TFakeMobileDeviceAPI : public OV::IMobileDeviceAPI {
public:
  struct TDevice {
    std::string ID;
    std::map<std::string, std::string> Values;
    uint32_t MountResult = 0;
  };

  // Makes the device known and delivers its arrival (as the platform would, again and again).
  void Arrive(const std::string& AHandle, const TDevice& ADevice,
              OV::TDeviceLeg ALeg = OV::TDeviceLeg::USB);
  void Leave(const std::string& AHandle, OV::TDeviceLeg ALeg = OV::TDeviceLeg::USB);
  void SetSubscribeResult(uint32_t ACode) { FSubscribeResult = ACode; }

  int MountCalls() const;
  std::string LastMountImage() const;
  std::string LastMountSignature() const;
  std::string LastMountType() const;

  uint32_t NotificationSubscribe(TNotification ANotification) override;
  void NotificationUnsubscribe() override;
  uint32_t Connect(const std::string& ADevice) override;
  std::string CopyDeviceIdentifier(const std::string& ADevice) override;
  std::optional<std::string> CopyValue(const std::string& ADevice,
                                       const std::string& AKey) override;
  uint32_t MountImage(const std::string& ADevice, const std::string& AImagePath,
                      const std::vector<uint8_t>& AImageSignature,
                      const std::string& AImageType) override;

private:
  mutable std::mutex FLock;
  std::map<std::string, TDevice> FDevices;
  TNotification FNotification;
  uint32_t FSubscribeResult = 0;
  int FMountCalls = 0;
  std::string FLastImage, FLastSignature, FLastType;

  void Deliver(const std::string& AHandle, int AMessage, OV::TDeviceLeg ALeg);
};

} // namespace Tavro::Test
