#include "OV.Macapi.MobileDevice.h"

#include "OV.Libimobiledevice.h"
#include "OV.Libplist.h"
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace OV {

namespace {

constexpr uint32_t cFailure = 0xE8000001;
constexpr const char* cClientLabel = "tavro";
// A device paired over the network is reached only by a network lookup; one on both legs is
// reached by cable, the faster and steadier of the two.
constexpr auto cLookup =
    static_cast<idevice_options>(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK);

TDeviceLeg LegOf(enum idevice_connection_type AType) {
  return AType == CONNECTION_NETWORK ? TDeviceLeg::Network : TDeviceLeg::USB;
}

// The device reference is the device's UDID: libimobiledevice opens devices by it.
class TLibIMobileDeviceAPI : public IMobileDeviceAPI {
public:
  ~TLibIMobileDeviceAPI() override {
    if (FSubscribed)
      idevice_event_unsubscribe();
  }

  // The library's event thread holds a lock of its own while it calls OnEvent, which takes FLock;
  // subscribing takes that lock too. So FLock guards the notification alone, and the
  // subscription has a lock of its own that OnEvent never takes.
  uint32_t NotificationSubscribe(TNotification ANotification) override {
    {
      std::lock_guard Guard(FLock);
      FNotification = std::move(ANotification);
    }
    std::lock_guard Subscription(FSubscriptionLock);
    if (!FSubscribed)
      FSubscribed =
          idevice_event_subscribe(&TLibIMobileDeviceAPI::OnEvent, this) == IDEVICE_E_SUCCESS;
    return FSubscribed ? 0 : cFailure;
  }

  void NotificationUnsubscribe() override {
    {
      std::lock_guard Guard(FLock);
      FNotification = nullptr;
    }
    // The library waits for its event thread, which may be in OnEvent, waiting for FLock.
    std::lock_guard Subscription(FSubscriptionLock);
    if (std::exchange(FSubscribed, false))
      idevice_event_unsubscribe();
  }

  uint32_t Connect(const std::string& ADevice) override {
    idevice_t Device = nullptr;
    if (idevice_new_with_options(&Device, ADevice.c_str(), cLookup) != IDEVICE_E_SUCCESS)
      return cFailure;
    lockdownd_client_t Client = nullptr;
    const lockdownd_error_t Result =
        lockdownd_client_new_with_handshake(Device, &Client, cClientLabel);
    if (Client)
      lockdownd_client_free(Client);
    idevice_free(Device);
    return Result == LOCKDOWN_E_SUCCESS ? 0 : cFailure;
  }

  std::string CopyDeviceIdentifier(const std::string& ADevice) override { return ADevice; }

  std::optional<std::string> CopyValue(const std::string& ADevice,
                                       const std::string& AKey) override {
    idevice_t Device = nullptr;
    if (idevice_new_with_options(&Device, ADevice.c_str(), cLookup) != IDEVICE_E_SUCCESS)
      return std::nullopt;
    std::optional<std::string> Value;
    lockdownd_client_t Client = nullptr;
    if (lockdownd_client_new(Device, &Client, cClientLabel) == LOCKDOWN_E_SUCCESS) {
      plist_t Node = nullptr;
      if (lockdownd_get_value(Client, nullptr, AKey.c_str(), &Node) == LOCKDOWN_E_SUCCESS && Node &&
          plist_get_node_type(Node) == PLIST_STRING) {
        char* Text = nullptr;
        plist_get_string_val(Node, &Text);
        if (Text)
          Value = Text;
        free(Text);
      }
      if (Node)
        plist_free(Node);
      lockdownd_client_free(Client);
    }
    idevice_free(Device);
    return Value;
  }

  uint32_t MountImage(const std::string& ADevice, const std::string& AImagePath,
                      const std::vector<uint8_t>& AImageSignature,
                      const std::string& AImageType) override {
    idevice_t Device = nullptr;
    if (idevice_new_with_options(&Device, ADevice.c_str(), cLookup) != IDEVICE_E_SUCCESS)
      return cFailure;
    mobile_image_mounter_client_t Mounter = nullptr;
    uint32_t Code = cFailure;
    if (mobile_image_mounter_start_service(Device, &Mounter, cClientLabel) ==
        MOBILE_IMAGE_MOUNTER_E_SUCCESS) {
      Code = UploadAndMount(Mounter, AImagePath, AImageSignature, AImageType);
      mobile_image_mounter_hangup(Mounter);
      mobile_image_mounter_free(Mounter);
    }
    idevice_free(Device);
    return Code;
  }

private:
  std::mutex FLock;
  TNotification FNotification;
  std::mutex FSubscriptionLock;
  bool FSubscribed = false;

  static void OnEvent(const idevice_event_t* AEvent, void* AData) {
    auto* Self = static_cast<TLibIMobileDeviceAPI*>(AData);
    if (!AEvent || !AEvent->udid)
      return;
    TNotification Notification;
    {
      std::lock_guard Guard(Self->FLock);
      Notification = Self->FNotification;
    }
    if (!Notification)
      return;
    if (AEvent->event == IDEVICE_DEVICE_ADD)
      Notification(AEvent->udid, cDeviceArrived, LegOf(AEvent->conn_type));
    else if (AEvent->event == IDEVICE_DEVICE_REMOVE)
      Notification(AEvent->udid, cDeviceLeft, LegOf(AEvent->conn_type));
  }

  static ssize_t ReadImage(void* ABuffer, size_t ALength, void* AFile) {
    return static_cast<ssize_t>(std::fread(ABuffer, 1, ALength, static_cast<FILE*>(AFile)));
  }

  static uint32_t UploadAndMount(mobile_image_mounter_client_t AMounter,
                                 const std::string& AImagePath,
                                 const std::vector<uint8_t>& ASignature,
                                 const std::string& AImageType) {
    FILE* Image = std::fopen(AImagePath.c_str(), "rbe");
    if (!Image)
      return cFailure;
    std::fseek(Image, 0, SEEK_END);
    const long Size = std::ftell(Image);
    std::fseek(Image, 0, SEEK_SET);
    // The mounter refuses the upload of a locked device; that refusal is the lock answer.
    const mobile_image_mounter_error_t Upload =
        Libimobiledevice::UploadImage(AMounter, AImageType.c_str(), static_cast<size_t>(Size),
                                      ASignature, &TLibIMobileDeviceAPI::ReadImage, Image);
    std::fclose(Image);
    if (Upload == MOBILE_IMAGE_MOUNTER_E_DEVICE_LOCKED)
      return cDeviceLocked;
    if (Upload != MOBILE_IMAGE_MOUNTER_E_SUCCESS)
      return cFailure;
    plist_t Result = nullptr;
    const mobile_image_mounter_error_t Mount = Libimobiledevice::MountImage(
        AMounter, "/private/var/mobile/Media/PublicStaging/staging.dimage", ASignature,
        AImageType.c_str(), &Result);
    uint32_t Code = Mount == MOBILE_IMAGE_MOUNTER_E_SUCCESS ? 0 : cFailure;
    // The exchange succeeding says nothing yet: the answer dictionary tells the outcome.
    if (Result) {
      if (plist_t Error = plist_dict_get_item(Result, "Error")) {
        char* Text = nullptr;
        plist_get_string_val(Error, &Text);
        const std::string Message = Text ? Text : "";
        free(Text);
        Code = Message.find("Locked") != std::string::npos ? cDeviceLocked : cFailure;
      }
      plist_free(Result);
    }
    return Code;
  }
};

} // namespace

std::shared_ptr<IMobileDeviceAPI> CreatePlatformMobileDeviceAPI() {
  return std::make_shared<TLibIMobileDeviceAPI>();
}

// The daemon's own list, from libusbmuxd: libimobiledevice's extended list of its 2025 snapshot
// (Debian 13) frees one of its arrays twice once the daemon reports two entries.
bool ListDaemonDevices(std::vector<TDaemonDevice>& ADevices) {
  ADevices.clear();
  usbmuxd_device_info_t* List = nullptr;
  const int Count = usbmuxd_get_device_list(&List);
  if (Count < 0)
    return false;
  for (int I = 0; I < Count; ++I)
    if (List[I].udid[0] != '\0')
      ADevices.push_back(
          {std::string(List[I].udid, strnlen(List[I].udid, sizeof List[I].udid)),
           List[I].conn_type == CONNECTION_TYPE_NETWORK ? TDeviceLeg::Network : TDeviceLeg::USB});
  usbmuxd_device_list_free(&List);
  return true;
}

bool ProbeDeviceDaemon(std::vector<std::string>& ADevices) {
  ADevices.clear();
  std::vector<TDaemonDevice> Entries;
  if (!ListDaemonDevices(Entries))
    return false;
  for (const TDaemonDevice& Entry : Entries)
    if (std::find(ADevices.begin(), ADevices.end(), Entry.UDID) == ADevices.end())
      ADevices.push_back(Entry.UDID);
  return true;
}

} // namespace OV
