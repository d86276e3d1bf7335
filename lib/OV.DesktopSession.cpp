#include "OV.DesktopSession.h"

#include <cstdlib>

namespace OV {

bool TDesktopSession::IsGraphical() {
  // A Qt platform chosen by hand (offscreen in tests, a VNC server) is a session of its own.
  const char* Platform = std::getenv("QT_QPA_PLATFORM");
  return (Platform && *Platform) || Platform::HasGraphicalSession();
}

const char* TDesktopSession::MissingReason() {
  return Platform::MissingSessionReason();
}

} // namespace OV
