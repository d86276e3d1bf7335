#include "OV.CoreDevice.h"

#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "OV.LogText.h"
#include "OV.RunProcess.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace OV {

namespace {

constexpr const char* cXcrun = "/usr/bin/xcrun";

bool IsControl(unsigned char C) {
  return C < 0x20 || C == 0x7f;
}

// A string member by its path of keys; empty when it is missing, no string or unusable.
std::string TextAt(const TJSON& AObject, std::initializer_list<const char*> APath) {
  const TJSON* Node = &AObject;
  for (const char* Key : APath) {
    if (!Node->is_object() || !Node->contains(Key))
      return "";
    Node = &(*Node)[Key];
  }
  if (!Node->is_string())
    return "";
  const std::string& Text = Node->get_ref<const std::string&>();
  if (Text.size() > TCoreDevice::cMaxValueBytes ||
      std::any_of(Text.begin(), Text.end(), [](char C) { return IsControl(C); }))
    return "";
  return Text;
}

std::optional<bool> BoolAt(const TJSON& AObject, const char* AGroup, const char* AKey) {
  if (!AObject.is_object() || !AObject.contains(AGroup) || !AObject[AGroup].is_object())
    return std::nullopt;
  const TJSON& Group = AObject[AGroup];
  if (!Group.contains(AKey) || !Group[AKey].is_boolean())
    return std::nullopt;
  return Group[AKey].get<bool>();
}

// A file of our own for devicectl to write its answer into, removed when done with.
class TAnswerFile {
public:
  TAnswerFile() {
    std::string Template =
        TPathHelper::Combine(TPathHelper::GetTempPath(), "tavro-devicectl-XXXXXX.json");
    if (TFileDescriptor File = TDescriptorHelper::CreateUniqueFile(Template, 5); File.IsOpen())
      FName = Template;
  }
  ~TAnswerFile() {
    if (!FName.empty())
      std::remove(FName.c_str());
  }
  TAnswerFile(const TAnswerFile&) = delete;
  TAnswerFile& operator=(const TAnswerFile&) = delete;

  const std::string& Name() const { return FName; }

  bool Read(std::string& AText, std::string& AError) const {
    std::error_code Ec;
    const auto Size = std::filesystem::file_size(FName, Ec);
    if (Ec || Size == 0) {
      AError = "devicectl wrote no answer";
      return false;
    }
    if (Size > TCoreDevice::cMaxAnswerBytes) {
      AError = "devicectl's answer is larger than " + std::to_string(TCoreDevice::cMaxAnswerBytes) +
               " bytes";
      return false;
    }
    if (!TFileHelper::ReadAllText(FName, AText)) {
      AError = "devicectl's answer cannot be read";
      return false;
    }
    return true;
  }

private:
  std::string FName;
};

// Runs devicectl with AParams and "--json-output <file>"; false with AError when it could not
// be run or failed, true with its JSON answer otherwise.
bool RunDevicectl(const std::string& AParams, std::string& AAnswer, std::string& AError) {
  TAnswerFile File;
  if (File.Name().empty()) {
    AError = "no temporary file for devicectl's answer";
    return false;
  }
  const TRunResult Run = TRunProcessSync::Execute(
      cXcrun, "devicectl " + AParams + " --json-output " + QuoteParam(File.Name()),
      TRunOptions{.Deadline = TCoreDevice::cTimeout});
  if (Run.End == TRunEnd::TimedOut) {
    AError =
        "devicectl did not answer within " + std::to_string(TCoreDevice::cTimeout.count()) + " s";
    return false;
  }
  if (!Run.Reason.empty()) {
    AError = Run.Reason;
    return false;
  }
  if (Run.Status != 0) {
    AError = "devicectl failed with exit code " + std::to_string(Run.Status) + ": " +
             TLogText::Cut(TCoreDevice::FailureReason(Run.Output));
    return false;
  }
  return File.Read(AAnswer, AError);
}

} // namespace

bool TCoreDevice::IsUsableUDID(const std::string& AUDID) {
  const auto IsAlphanumeric = [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
  };
  // A leading "-" would read as an option.
  return !AUDID.empty() && AUDID.size() <= 64 && IsAlphanumeric(AUDID.front()) &&
         std::all_of(AUDID.begin(), AUDID.end(),
                     [&](char C) { return IsAlphanumeric(C) || C == '-'; });
}

std::string TCoreDevice::FailureReason(const std::string& AOutput) {
  std::string Last;
  size_t Start = 0;
  while (Start <= AOutput.size()) {
    size_t End = AOutput.find('\n', Start);
    if (End == std::string::npos)
      End = AOutput.size();
    std::string Line = AOutput.substr(Start, End - Start);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' '))
      Line.pop_back();
    if (Line.rfind("ERROR: ", 0) == 0)
      return Line.substr(7);
    if (!Line.empty())
      Last = Line;
    Start = End + 1;
  }
  return Last.empty() ? "no reason given" : Last;
}

bool TCoreDevice::ParseDeviceList(const std::string& AJSON,
                                  std::vector<TCoreDeviceRecord>& ARecords, std::string& AError) {
  ARecords.clear();
  const TJSON Root = TJSONHelper::Parse(AJSON);
  if (!Root.is_object() || !Root.contains("result") || !Root["result"].is_object() ||
      !Root["result"].contains("devices") || !Root["result"]["devices"].is_array()) {
    AError = "devicectl's answer holds no device list";
    return false;
  }
  for (const TJSON& Device : Root["result"]["devices"]) {
    TCoreDeviceRecord Record;
    Record.UDID = TextAt(Device, {"hardwareProperties", "udid"});
    if (!IsUsableUDID(Record.UDID))
      continue;
    Record.Name = TextAt(Device, {"deviceProperties", "name"});
    Record.OSVersion = TextAt(Device, {"deviceProperties", "osVersionNumber"});
    Record.DeveloperModeStatus = TextAt(Device, {"deviceProperties", "developerModeStatus"});
    Record.DDIServicesAvailable = BoolAt(Device, "deviceProperties", "ddiServicesAvailable");
    Record.PairingState = TextAt(Device, {"connectionProperties", "pairingState"});
    Record.TransportType = TextAt(Device, {"connectionProperties", "transportType"});
    Record.TunnelState = TextAt(Device, {"connectionProperties", "tunnelState"});
    ARecords.push_back(std::move(Record));
  }
  return true;
}

TLockState TCoreDevice::ParseLockState(const std::string& AJSON, std::string& AReason) {
  const TJSON Root = TJSONHelper::Parse(AJSON);
  const std::optional<bool> Required = BoolAt(Root, "result", "passcodeRequired");
  if (!Required) {
    AReason = "devicectl's answer holds no passcodeRequired";
    return TLockState::Unknown;
  }
  return *Required ? TLockState::Locked : TLockState::Unlocked;
}

bool TCoreDevice::ListDevices(std::vector<TCoreDeviceRecord>& ARecords, std::string& AError) {
  ARecords.clear();
  std::string Answer;
  return RunDevicectl("list devices", Answer, AError) && ParseDeviceList(Answer, ARecords, AError);
}

TLockState TCoreDevice::QueryLockState(const std::string& AUDID, std::string& AReason) {
  if (!IsUsableUDID(AUDID)) {
    AReason = "the device identifier is not one devicectl can be given";
    return TLockState::Unknown;
  }
  std::string Answer;
  if (!RunDevicectl("device info lockState --device " + AUDID, Answer, AReason))
    return TLockState::Unknown;
  return ParseLockState(Answer, AReason);
}

} // namespace OV
