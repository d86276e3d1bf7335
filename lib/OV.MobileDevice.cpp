#include "OV.MobileDevice.h"

#include "OV.Exceptions.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace OV {

namespace {

constexpr const char* cDeviceSupportRoot =
    "/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneOS.platform/DeviceSupport";
constexpr const char* cDeviceSupportFolder = "/Platforms/iPhoneOS.platform/DeviceSupport";
constexpr const char* cXcodeSelect = "/usr/bin/xcode-select";
// From this major version on, CoreDevice mounts a personalized image itself and the classic
// images tell nothing: devicectl answers instead.
constexpr int cFirstCoreDeviceMajor = 17;

constexpr const char* cDeveloperModeFix =
    "Turn on Developer Mode: Settings › Privacy & Security › Developer Mode";
constexpr const char* cTrustFix = "Unlock the device and tap Trust";

int ToIntDef(const std::string& AText, int ADefault) {
  int Value = 0;
  const auto [End, Ec] = std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  return Ec == std::errc() && End == AText.data() + AText.size() && !AText.empty() ? Value
                                                                                   : ADefault;
}

// Major: the text before the first "."; minor: all of the text after it (so 16.4.1 has minor 0).
void MajorMinor(const std::string& AVersion, int& AMajor, int& AMinor) {
  const size_t Dot = AVersion.find('.');
  if (Dot == std::string::npos) {
    AMajor = 0;
    AMinor = ToIntDef(AVersion, 0);
    return;
  }
  AMajor = ToIntDef(AVersion.substr(0, Dot), 0);
  AMinor = ToIntDef(AVersion.substr(Dot + 1), 0);
}

std::string FolderName(const std::string& APath) {
  const size_t Slash = APath.rfind('/');
  return Slash == std::string::npos ? APath : APath.substr(Slash + 1);
}

std::string VersionOfFolder(const std::string& APath) {
  const std::string Name = FolderName(APath);
  return Name.substr(0, Name.find(' '));
}

std::vector<std::string> SupportFolders(const std::string& ARoot) {
  std::vector<std::string> Folders;
  std::error_code Ec;
  for (fs::directory_iterator It(ARoot, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_directory(Ec))
      Folders.push_back(It->path().string());
  return Folders;
}

bool ReadBytes(const std::string& AFileName, std::vector<uint8_t>& ABytes) {
  std::string Text;
  if (!TFileHelper::ReadAllText(AFileName, Text))
    return false;
  ABytes.assign(Text.begin(), Text.end());
  return true;
}

void CheckResult(uint32_t ACode) {
  if (ACode != 0)
    TOSLog::d("Checked result: %08X", ACode);
}

} // namespace

int TVersionFolderComparer::Key(const std::string& AFolder) {
  std::string Digits = VersionOfFolder(AFolder);
  Digits.erase(std::remove(Digits.begin(), Digits.end(), '.'), Digits.end());
  return ToIntDef(Digits, 0);
}

int TDeviceInfo::MajorVersion() const {
  int Major, Minor;
  MajorMinor(DeviceProductVersion, Major, Minor);
  return Major;
}

std::vector<TDeviceProblem> TDeviceReadiness::Problems() const {
  std::vector<TDeviceProblem> Found;
  if (!CoreDeviceListed)
    return Found;
  if (!CoreDevice) {
    if (Info && Info->MajorVersion() > 0 && Info->MajorVersion() < cFirstCoreDeviceMajor)
      Found.push_back({"ios16",
                       "iOS " + Info->DeviceProductVersion + ": devicectl does not know the device",
                       "devicectl cannot deploy to iOS 16 and older: update the device to iOS 17 "
                       "or later, or install the app from Xcode's Devices and Simulators window",
                       true});
    else
      Found.push_back({"unknown-to-devicectl", "devicectl does not know the device",
                       "Connect the device by cable, unlock it and tap Trust; xcrun devicectl "
                       "list devices must list it",
                       true});
    return Found;
  }
  if (CoreDevice->PairingState == "unpaired")
    Found.push_back({"not-paired", "The device is not paired with this Mac", cTrustFix, true});
  if (CoreDevice->DeveloperModeStatus == "disabled")
    Found.push_back({"developer-mode", "Developer Mode is off", cDeveloperModeFix, true});
  if (CoreDevice->DDIServicesAvailable == false)
    Found.push_back({"ddi-services", "Developer disk image services are not available",
                     "Unlock the device and keep it connected: devicectl mounts the developer "
                     "disk image when it deploys (xcrun devicectl list preferredDDI names it)",
                     false});
  return Found;
}

std::optional<TDeviceProblem> TDeviceReadiness::DeployRefusal() const {
  for (const TDeviceProblem& Problem : Problems())
    if (Problem.RefusesDeploy)
      return Problem;
  return std::nullopt;
}

std::string TDeviceInfo::GetDeveloperDiskImagePathRoot() const {
  const std::string Root = TMobileDeviceMonitor::DeviceSupportRoot();
  std::vector<std::string> Folders = SupportFolders(Root);
  const std::string Exact = Root + "/" + DeviceProductVersion + " (" + DeviceBuildVersion + ")";
  if (std::find(Folders.begin(), Folders.end(), Exact) != Folders.end())
    return Exact;
  int Major, Minor;
  MajorMinor(DeviceProductVersion, Major, Minor);
  std::stable_sort(Folders.begin(), Folders.end(), TVersionFolderComparer());
  for (const auto& Folder : Folders) {
    int FolderMajor, FolderMinor;
    MajorMinor(VersionOfFolder(Folder), FolderMajor, FolderMinor);
    if (FolderMajor == Major && FolderMinor <= Minor) {
      TOSLog::d("Closest match: %s", Folder.c_str());
      return Folder;
    }
  }
  return "";
}

std::string TDeviceInfo::GetDeveloperDiskImagePath() const {
  return GetDeveloperDiskImagePathRoot() + "/DeveloperDiskImage.dmg";
}

std::string TDeviceInfo::GetDeveloperDiskImageSigPath() const {
  return GetDeveloperDiskImagePathRoot() + "/DeveloperDiskImage.dmg.signature";
}

TJSON TDeviceInfo::ToJSONValue(const std::string& ALockState) const {
  TJSON Object = TJSON::object();
  Object["DeviceID"] = DeviceID;
  Object["DeviceName"] = DeviceName;
  Object["DeviceProductVersion"] = DeviceProductVersion;
  Object["DeviceBuildVersion"] = DeviceBuildVersion;
  Object["DeviceIsLocked"] = ALockState;
  return Object;
}

TMobileDeviceMonitor::TMobileDeviceMonitor(std::shared_ptr<IMobileDeviceAPI> AAPI)
    : FAPI(std::move(AAPI)) {}

TMobileDeviceMonitor& TMobileDeviceMonitor::Current() {
  static TMobileDeviceMonitor Monitor(CreatePlatformMobileDeviceAPI());
  return Monitor;
}

std::string TMobileDeviceMonitor::DeviceSupportRoot() {
  if (const char* Root = std::getenv("TAVRO_DEVICE_SUPPORT_ROOT"); Root && *Root)
    return Root;
  std::string Output;
  if (TRunProcessSync::Run(cXcodeSelect, "-print-path", Output,
                           TRunOptions{.Deadline = ToolDeadline(TToolTime::Short)}) != 0)
    Output.clear();
  return DeviceSupportRootOf(Output);
}

std::string TMobileDeviceMonitor::DeviceSupportRootOf(const std::string& ADeveloperFolder) {
  const size_t First = ADeveloperFolder.find_first_not_of("\n ");
  if (First == std::string::npos)
    return cDeviceSupportRoot;
  const size_t Last = ADeveloperFolder.find_last_not_of("\n ");
  const std::string Root = ADeveloperFolder.substr(First, Last - First + 1) + cDeviceSupportFolder;
  std::error_code Ec;
  return fs::is_directory(Root, Ec) ? Root : cDeviceSupportRoot;
}

void TMobileDeviceMonitor::SetAPI(std::shared_ptr<IMobileDeviceAPI> AAPI) {
  std::lock_guard Guard(FLock);
  FAPI = std::move(AAPI);
  FDeviceInfos.clear();
  FIsActive = false;
  std::lock_guard Listed(FCoreDeviceLock);
  ++FChanges;
}

bool TMobileDeviceMonitor::IsActive() const {
  std::lock_guard Guard(FLock);
  return FIsActive;
}

TMobileDeviceMonitor::~TMobileDeviceMonitor() {
  SetIsActive(false);
}

void TMobileDeviceMonitor::SetIsActive(bool AValue) {
  std::shared_ptr<IMobileDeviceAPI> API;
  {
    std::lock_guard Guard(FLock);
    if (AValue == FIsActive)
      return;
    API = FAPI;
  }
  if (!AValue)
    return Deactivate(*API);
  // The platform calls back on a thread of its own; the gate keeps those calls from reaching a
  // monitor that has been switched off (or destroyed) meanwhile.
  auto Gate = std::make_shared<TNotificationGate>();
  const uint32_t Code = API->NotificationSubscribe(
      [this, Gate](const std::string& ADevice, int AMessage, TDeviceLeg ALeg) {
        std::lock_guard Passing(Gate->Lock);
        if (Gate->Open)
          GuardedCall([&] { HandleNotification(ADevice, AMessage, ALeg); });
      });
  std::lock_guard Guard(FLock);
  FIsActive = Code == 0;
  if (FIsActive)
    FGate = std::move(Gate);
}

void TMobileDeviceMonitor::Deactivate(IMobileDeviceAPI& AAPI) {
  AAPI.NotificationUnsubscribe();
  std::shared_ptr<TNotificationGate> Gate;
  {
    std::lock_guard Guard(FLock);
    Gate = std::exchange(FGate, nullptr);
  }
  // Waits for a notification that is being handled at this moment.
  if (Gate) {
    std::lock_guard Closing(Gate->Lock);
    Gate->Open = false;
  }
  std::lock_guard Guard(FLock);
  FIsActive = false;
  // Nothing tells whether they are still there until the next switch-on reports them again.
  FDeviceInfos.clear();
}

void TMobileDeviceMonitor::SetOnDeviceStatus(TDeviceStatusEvent AHandler) {
  std::lock_guard Guard(FLock);
  FOnDeviceStatus = std::move(AHandler);
}

TDeviceInfos TMobileDeviceMonitor::DeviceInfos() const {
  std::lock_guard Guard(FLock);
  return FDeviceInfos;
}

bool TMobileDeviceMonitor::IsDevicePresent(const std::string& ADeviceID) const {
  std::lock_guard Guard(FLock);
  return FDeviceInfos.count(ADeviceID) > 0;
}

void TMobileDeviceMonitor::HandleNotification(const std::string& ADevice, int AMessage,
                                              TDeviceLeg ALeg) {
  if (AMessage == IMobileDeviceAPI::cDeviceArrived)
    DeviceArrived(ADevice, ALeg);
  else if (AMessage == IMobileDeviceAPI::cDeviceLeft)
    DeviceLeft(ADevice, ALeg);
}

void TMobileDeviceMonitor::DeviceArrived(const std::string& ADevice, TDeviceLeg ALeg) {
  {
    std::lock_guard Guard(FCoreDeviceLock);
    ++FChanges;
  }
  const std::string ID = FAPI->CopyDeviceIdentifier(ADevice);
  {
    // Another leg of a device that is here already: the same device, no news.
    std::lock_guard Guard(FLock);
    if (const auto It = FDeviceInfos.find(ID); It != FDeviceInfos.end()) {
      It->second.Legs.insert(ALeg);
      return;
    }
  }
  CheckResult(FAPI->Connect(ADevice));
  TDeviceInfo Info;
  Info.DeviceHandle = ADevice;
  Info.DeviceID = ID;
  Info.Legs.insert(ALeg);
  Info.DeviceName = FAPI->CopyValue(ADevice, "DeviceName").value_or("");
  Info.DeviceProductVersion = FAPI->CopyValue(ADevice, "ProductVersion").value_or("");
  Info.DeviceBuildVersion = FAPI->CopyValue(ADevice, "BuildVersion").value_or("");
  Info.HardwareModel = FAPI->CopyValue(ADevice, "HardwareModel").value_or("");
  {
    std::lock_guard Guard(FLock);
    // A device whose values could not be read is left out until it arrives again.
    if (Info.DeviceBuildVersion.empty())
      return;
    if (const auto It = FDeviceInfos.find(Info.DeviceID); It != FDeviceInfos.end()) {
      It->second.Legs.insert(ALeg);
      return;
    }
    FDeviceInfos[Info.DeviceID] = Info;
  }
  RaiseStatus(Info, TDeviceStatus::Connected);
}

void TMobileDeviceMonitor::DeviceLeft(const std::string& ADevice, TDeviceLeg ALeg) {
  {
    std::lock_guard Guard(FCoreDeviceLock);
    ++FChanges;
  }
  const std::string ID = FAPI->CopyDeviceIdentifier(ADevice);
  TDeviceInfo Info;
  {
    std::lock_guard Guard(FLock);
    const auto It = FDeviceInfos.find(ID);
    if (It == FDeviceInfos.end())
      return;
    // The device stays while another leg still reaches it.
    It->second.Legs.erase(ALeg);
    if (!It->second.Legs.empty())
      return;
    Info = It->second;
  }
  RaiseStatus(Info, TDeviceStatus::Disconnected);
  std::lock_guard Guard(FLock);
  FDeviceInfos.erase(ID);
}

void TMobileDeviceMonitor::RaiseStatus(const TDeviceInfo& AInfo, TDeviceStatus AStatus) {
  TDeviceStatusEvent Handler;
  {
    std::lock_guard Guard(FLock);
    Handler = FOnDeviceStatus;
  }
  if (Handler)
    Handler(this, AInfo, AStatus);
}

uint32_t TMobileDeviceMonitor::MountDeviceImage(const TDeviceInfo& AInfo) {
  TOSLog::d("Calling AMDeviceMountImage..");
  std::vector<uint8_t> Signature;
  ReadBytes(AInfo.GetDeveloperDiskImageSigPath(), Signature);
  return FAPI->MountImage(AInfo.DeviceHandle, AInfo.GetDeveloperDiskImagePath(), Signature,
                          "Developer");
}

bool TMobileDeviceMonitor::IsDeviceLocked(const std::string& ADeviceID, bool& AIsLocked) {
  TDeviceInfo Info;
  {
    std::lock_guard Guard(FLock);
    const auto It = FDeviceInfos.find(ADeviceID);
    if (It == FDeviceInfos.end())
      return false;
    Info = It->second;
  }
  const std::string Image = Info.GetDeveloperDiskImagePath();
  const std::string Signature = Info.GetDeveloperDiskImageSigPath();
  if (!fs::exists(Signature) || !fs::exists(Image)) {
    TOSLog::d("Either %s or %s does not exist", Image.c_str(), Signature.c_str());
    return false;
  }
  TOSLog::d("Found image and signature files");
  AIsLocked = MountDeviceImage(Info) == IMobileDeviceAPI::cDeviceLocked;
  return true;
}

std::string TMobileDeviceMonitor::CoreDeviceLockState(const TDeviceInfo& AInfo) {
  std::string Reason;
  switch (TCoreDevice::QueryLockState(AInfo.DeviceID, Reason)) {
  case TLockState::Locked:
    return "Locked";
  case TLockState::Unlocked:
    return "Unlocked";
  case TLockState::Unknown:
    break;
  }
  TOSLog::d(TLogPriority::Notice, "Lock state of " + AInfo.DeviceID + " (iOS " +
                                      AInfo.DeviceProductVersion + ") unknown: " + Reason);
  return "Unknown";
}

std::string TMobileDeviceMonitor::DeviceLockState(const TDeviceInfo& AInfo) {
  if (AInfo.MajorVersion() >= cFirstCoreDeviceMajor)
    return CoreDeviceLockState(AInfo);
  bool Locked = false;
  if (!IsDeviceLocked(AInfo.DeviceID, Locked))
    return "Unknown";
  return Locked ? "Locked" : "Unlocked";
}

void TMobileDeviceMonitor::SetCoreDeviceLister(TCoreDeviceLister ALister) {
  std::lock_guard Guard(FCoreDeviceLock);
  FCoreDeviceLister = std::move(ALister);
  FCoreDevicesAt = 0;
}

void TMobileDeviceMonitor::ReadCoreDevices(bool AFresh) {
  TCoreDeviceLister Lister;
  uint64_t Changes;
  {
    std::lock_guard Guard(FCoreDeviceLock);
    if (!AFresh && FCoreDevicesAt == FChanges)
      return;
    Lister = FCoreDeviceLister;
    Changes = FChanges;
  }
  // devicectl takes a second or more: the lock is not held meanwhile.
  std::vector<TCoreDeviceRecord> Records;
  std::string Error;
  const bool Listed = Lister ? Lister(Records, Error) : TCoreDevice::ListDevices(Records, Error);
  if (!Listed)
    TOSLog::d(TLogPriority::Notice, "devicectl's device list cannot be read: " + Error);
  std::lock_guard Guard(FCoreDeviceLock);
  FCoreDevices = std::move(Records);
  FCoreDevicesListed = Listed;
  FCoreDeviceError = Error;
  FCoreDevicesAt = Changes;
}

std::vector<TDeviceReadiness> TMobileDeviceMonitor::Readiness(bool AFresh) {
  ReadCoreDevices(AFresh);
  std::map<std::string, TDeviceReadiness> ByID;
  for (const auto& [ID, Info] : DeviceInfos()) {
    ByID[ID].DeviceID = ID;
    ByID[ID].Info = Info;
  }
  std::lock_guard Guard(FCoreDeviceLock);
  for (const TCoreDeviceRecord& Record : FCoreDevices) {
    ByID[Record.UDID].DeviceID = Record.UDID;
    ByID[Record.UDID].CoreDevice = Record;
  }
  std::vector<TDeviceReadiness> All;
  for (auto& [ID, Readiness] : ByID) {
    Readiness.CoreDeviceListed = FCoreDevicesListed;
    Readiness.CoreDeviceError = FCoreDeviceError;
    All.push_back(std::move(Readiness));
  }
  return All;
}

TDeviceReadiness TMobileDeviceMonitor::ReadinessOf(const std::string& ADeviceID, bool AFresh) {
  for (TDeviceReadiness& Readiness : Readiness(AFresh))
    if (Readiness.DeviceID == ADeviceID)
      return Readiness;
  TDeviceReadiness Unknown;
  Unknown.DeviceID = ADeviceID;
  std::lock_guard Guard(FCoreDeviceLock);
  Unknown.CoreDeviceListed = FCoreDevicesListed;
  Unknown.CoreDeviceError = FCoreDeviceError;
  return Unknown;
}

TJSON TMobileDeviceMonitor::DeviceInfosToJSONValue() {
  TJSON Devices = TJSON::array();
  for (const auto& [ID, Info] : DeviceInfos())
    Devices.push_back(Info.ToJSONValue(DeviceLockState(Info)));
  return Devices;
}

} // namespace OV
