#pragma once

#include <cstdint>
#include <string>

namespace OV {

using TFourCharCode = uint32_t;
using TOSStatus = int32_t;

inline constexpr TOSStatus cNoErr = 0;
// What sending answers when the user refused this application the Automation permission.
inline constexpr TOSStatus cErrAEEventNotPermitted = -1743;
// What asking without the user answers when the user has not been asked yet.
inline constexpr TOSStatus cErrAEEventWouldRequireUserConsent = -1744;
// What the permission check answers while the target application is not running: there is no one
// to ask yet (procNotFound).
inline constexpr TOSStatus cProcNotFound = -600;
// What sending answers where the framework could not be loaded.
inline constexpr TOSStatus cErrCoreServicesNotLoaded = -1;

// Send modes of AESendMessage, and the one used to ask for the permission: wait for the reply,
// never interact, may switch layer (83).
inline constexpr int32_t cAEWaitReply = 0x03;
inline constexpr int32_t cAENeverInteract = 0x10;
inline constexpr int32_t cAECanSwitchLayer = 0x40;
inline constexpr int32_t cPermissionSendMode = cAEWaitReply | cAENeverInteract | cAECanSwitchLayer;
inline constexpr int32_t cAEDefaultTimeout = -1;
inline constexpr int16_t cAutoGenerateReturnID = -1;
inline constexpr int32_t cAnyTransactionID = 0;

// An Apple event addressed to an application by its bundle identifier (an
// NSAppleEventDescriptor made with descriptorWithBundleIdentifier on the Mac).
struct TAppleEvent {
  std::string TargetBundleIdentifier;
  TFourCharCode EventClass = 0;
  TFourCharCode EventID = 0;
  int16_t ReturnID = cAutoGenerateReturnID;
  int32_t TransactionID = cAnyTransactionID;
};

// The CoreServices framework, loaded when the unit starts and unloaded at exit. Where it does not
// exist (Linux), Loaded is false and nothing can be sent.
class TCoreServices {
public:
  static bool Loaded();
  // AESendMessage with AEvent; cErrCoreServicesNotLoaded without the framework.
  static TOSStatus AESendMessage(const TAppleEvent& AEvent, int32_t ASendMode, int32_t ATimeout);
  // Whether this application may send AEvent's kind of event to its target under the
  // Automation permission (cNoErr: yes; cErrAEEventNotPermitted: refused); with AAskUserIfNeeded
  // the system asks the user the first time. cErrCoreServicesNotLoaded without the framework.
  static TOSStatus DeterminePermissionToAutomate(const TAppleEvent& AEvent, bool AAskUserIfNeeded);
};

} // namespace OV
