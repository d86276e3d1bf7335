// Apple events to another application, addressed by its bundle identifier.
#include "OV.Macapi.CoreServices.h"

#include <CoreServices/CoreServices.h>

namespace OV {

namespace {
// The target of AEvent; false when it cannot be made.
bool CreateTarget(const TAppleEvent& AEvent, AEAddressDesc& ATarget) {
  const std::string& Id = AEvent.TargetBundleIdentifier;
  return AECreateDesc(typeApplicationBundleID, Id.data(), static_cast<Size>(Id.size()), &ATarget) ==
         noErr;
}
} // namespace

bool TCoreServices::Loaded() {
  return true;
}

TOSStatus TCoreServices::AESendMessage(const TAppleEvent& AEvent, int32_t ASendMode,
                                       int32_t ATimeout) {
  AEAddressDesc Target{};
  if (!CreateTarget(AEvent, Target))
    return cErrCoreServicesNotLoaded;
  AppleEvent Event{};
  OSStatus Status = AECreateAppleEvent(AEvent.EventClass, AEvent.EventID, &Target, AEvent.ReturnID,
                                       AEvent.TransactionID, &Event);
  if (Status == noErr) {
    AppleEvent Reply{};
    Status = ::AESendMessage(&Event, &Reply, static_cast<AESendMode>(ASendMode), ATimeout);
    AEDisposeDesc(&Reply);
    AEDisposeDesc(&Event);
  }
  AEDisposeDesc(&Target);
  return Status;
}

TOSStatus TCoreServices::DeterminePermissionToAutomate(const TAppleEvent& AEvent,
                                                       bool AAskUserIfNeeded) {
  AEAddressDesc Target{};
  if (!CreateTarget(AEvent, Target))
    return cErrCoreServicesNotLoaded;
  const OSStatus Status = AEDeterminePermissionToAutomateTarget(&Target, AEvent.EventClass,
                                                                AEvent.EventID, AAskUserIfNeeded);
  AEDisposeDesc(&Target);
  return Status;
}

} // namespace OV
