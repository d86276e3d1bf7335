#include "OV.DesktopSession.h"

#include <cstdlib>

namespace OV::Platform {

namespace {
bool IsSet(const char* AName) {
  const char* Value = std::getenv(AName);
  return Value && *Value;
}
} // namespace

// The display servers of Linux desktops name themselves to their clients in the environment.
bool HasGraphicalSession() {
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

const char* MissingSessionReason() {
  return "$DISPLAY and $WAYLAND_DISPLAY are not set";
}

} // namespace OV::Platform
