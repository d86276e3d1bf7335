#include "OV.DesktopSession.h"

#include <Security/AuthSession.h>

namespace OV::Platform {

// The Aqua session of a logged-in user has access to the window server; a login over ssh or a
// launch daemon's session has not. (A Mac sets no $DISPLAY.)
bool HasGraphicalSession() {
  SecuritySessionId Session = 0;
  SessionAttributeBits Attributes = 0;
  if (SessionGetInfo(callerSecuritySession, &Session, &Attributes) != errSessionSuccess)
    return false;
  return (Attributes & sessionHasGraphicAccess) != 0;
}

const char* MissingSessionReason() {
  return "this login has no access to the window server";
}

} // namespace OV::Platform
