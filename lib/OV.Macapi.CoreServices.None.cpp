#include "OV.Macapi.CoreServices.h"

namespace OV {

// Linux has no Apple events and guards no automation: there is no framework to load.
bool TCoreServices::Loaded() {
  return false;
}

TOSStatus TCoreServices::AESendMessage(const TAppleEvent&, int32_t, int32_t) {
  return cErrCoreServicesNotLoaded;
}

TOSStatus TCoreServices::DeterminePermissionToAutomate(const TAppleEvent&, bool) {
  return cErrCoreServicesNotLoaded;
}

} // namespace OV
