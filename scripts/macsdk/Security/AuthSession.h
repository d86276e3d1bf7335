// The security session of the calling process (Security's session calls): whether it may reach
// the window server, has a terminal, is remote.
#pragma once

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 SecuritySessionId;
// The special session ids: "none", and "the caller's own" for SessionGetInfo.
enum : SecuritySessionId { noSecuritySession = 0, callerSecuritySession = 0xFFFFFFFFu };

typedef UInt32 SessionAttributeBits;
enum : SessionAttributeBits {
  sessionIsRoot = 0x0001,
  sessionHasGraphicAccess = 0x0010,
  sessionHasTTY = 0x0020,
  sessionIsRemote = 0x1000
};

enum {
  errSessionSuccess = 0,
  errSessionInvalidId = -60500,
  errSessionInvalidAttributes = -60501,
  errSessionAuthorizationDenied = -60502,
  errSessionValueNotSet = -60503,
  errSessionInternal = -60008,
  errSessionInvalidFlags = -60011
};

// The session's actual id and its attribute bits; either output may be NULL.
OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes);

#ifdef __cplusplus
}
#endif
