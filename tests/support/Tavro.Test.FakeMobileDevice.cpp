#include "Tavro.Test.FakeMobileDevice.h"

namespace Tavro::Test {

void TFakeMobileDeviceAPI::Arrive(const std::string& AHandle, const TDevice& ADevice,
                                  OV::TDeviceLeg ALeg) {
  {
    std::lock_guard Guard(FLock);
    FDevices[AHandle] = ADevice;
  }
  Deliver(AHandle, cDeviceArrived, ALeg);
}

void TFakeMobileDeviceAPI::Leave(const std::string& AHandle, OV::TDeviceLeg ALeg) {
  Deliver(AHandle, cDeviceLeft, ALeg);
}

void TFakeMobileDeviceAPI::Deliver(const std::string& AHandle, int AMessage, OV::TDeviceLeg ALeg) {
  TNotification Notification;
  {
    std::lock_guard Guard(FLock);
    Notification = FNotification;
  }
  if (Notification)
    Notification(AHandle, AMessage, ALeg);
}

uint32_t TFakeMobileDeviceAPI::NotificationSubscribe(TNotification ANotification) {
  std::lock_guard Guard(FLock);
  if (FSubscribeResult == 0)
    FNotification = std::move(ANotification);
  return FSubscribeResult;
}

void TFakeMobileDeviceAPI::NotificationUnsubscribe() {
  std::lock_guard Guard(FLock);
  FNotification = nullptr;
}

uint32_t TFakeMobileDeviceAPI::Connect(const std::string& ADevice) {
  std::lock_guard Guard(FLock);
  return FDevices.count(ADevice) ? 0 : 0xE8000084;
}

std::string TFakeMobileDeviceAPI::CopyDeviceIdentifier(const std::string& ADevice) {
  std::lock_guard Guard(FLock);
  const auto It = FDevices.find(ADevice);
  return It == FDevices.end() ? ADevice : It->second.ID;
}

std::optional<std::string> TFakeMobileDeviceAPI::CopyValue(const std::string& ADevice,
                                                           const std::string& AKey) {
  std::lock_guard Guard(FLock);
  const auto It = FDevices.find(ADevice);
  if (It == FDevices.end())
    return std::nullopt;
  const auto Value = It->second.Values.find(AKey);
  if (Value == It->second.Values.end())
    return std::nullopt;
  return Value->second;
}

uint32_t TFakeMobileDeviceAPI::MountImage(const std::string& ADevice, const std::string& AImagePath,
                                          const std::vector<uint8_t>& AImageSignature,
                                          const std::string& AImageType) {
  std::lock_guard Guard(FLock);
  ++FMountCalls;
  FLastImage = AImagePath;
  FLastSignature.assign(AImageSignature.begin(), AImageSignature.end());
  FLastType = AImageType;
  const auto It = FDevices.find(ADevice);
  return It == FDevices.end() ? 0xE8000084 : It->second.MountResult;
}

int TFakeMobileDeviceAPI::MountCalls() const {
  std::lock_guard Guard(FLock);
  return FMountCalls;
}

std::string TFakeMobileDeviceAPI::LastMountImage() const {
  std::lock_guard Guard(FLock);
  return FLastImage;
}

std::string TFakeMobileDeviceAPI::LastMountSignature() const {
  std::lock_guard Guard(FLock);
  return FLastSignature;
}

std::string TFakeMobileDeviceAPI::LastMountType() const {
  std::lock_guard Guard(FLock);
  return FLastType;
}

} // namespace Tavro::Test
