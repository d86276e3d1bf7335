#pragma once

namespace OV {

// Whether this process runs in a user's graphical session, where a menu-bar item and windows can
// be shown; a process without one (a login over ssh, a system service) runs headless.
class TDesktopSession {
public:
  static bool IsGraphical();
  // Why there is none, in the platform's terms, for the notice of a headless start.
  static const char* MissingReason();
};

namespace Platform {
// The platform's own answer: an Aqua session on a Mac, an X11 or Wayland display on Linux.
bool HasGraphicalSession();
const char* MissingSessionReason();
} // namespace Platform

} // namespace OV
