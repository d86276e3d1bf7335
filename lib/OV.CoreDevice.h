#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace OV {

// What devicectl (CoreDevice) says of one device in "list devices". Every member is empty (or
// unset) when devicectl did not say it or said something unusable (a control character, an
// overlong text).
struct TCoreDeviceRecord {
  std::string UDID;
  std::string Name;
  std::string OSVersion;
  // "paired" or "unpaired".
  std::string PairingState;
  // "wired" or "localNetwork".
  std::string TransportType;
  // "enabled" or "disabled".
  std::string DeveloperModeStatus;
  std::optional<bool> DDIServicesAvailable;
  std::string TunnelState;
};

enum class TLockState { Unknown, Locked, Unlocked };

// Runs devicectl through xcrun and reads its JSON answers. Each call waits for devicectl, which
// takes a second or more, and gives up on it after cTimeout.
class TCoreDevice {
public:
  static constexpr std::chrono::seconds cTimeout{20};
  // Bytes of a JSON answer that are read; a longer one is refused.
  static constexpr size_t cMaxAnswerBytes = 4 * 1024 * 1024;
  // Bytes of one text value that are kept.
  static constexpr size_t cMaxValueBytes = 256;

  // "xcrun devicectl list devices --json-output <file>"; false with AError when devicectl could
  // not be run, failed or wrote no readable list.
  static bool ListDevices(std::vector<TCoreDeviceRecord>& ARecords, std::string& AError);
  // "xcrun devicectl device info lockState --device <udid> --json-output <file>": Locked when a
  // passcode is required now, Unlocked when not, Unknown with AReason otherwise.
  static TLockState QueryLockState(const std::string& AUDID, std::string& AReason);

  // The devices of a "list devices" answer; false with AError when it is no such answer.
  static bool ParseDeviceList(const std::string& AJSON, std::vector<TCoreDeviceRecord>& ARecords,
                              std::string& AError);
  // The lock state of a "lockState" answer; Unknown with AReason when it holds none.
  static TLockState ParseLockState(const std::string& AJSON, std::string& AReason);
  // Identifiers go into devicectl's command line: letters, digits and "-", not first.
  static bool IsUsableUDID(const std::string& AUDID);
  // devicectl's reason: its "ERROR:" line when it printed one, else its last non-empty line.
  static std::string FailureReason(const std::string& AOutput);
};

} // namespace OV
