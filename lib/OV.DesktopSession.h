#pragma once

namespace OV {

// Whether this process runs in a user's graphical session, where a menu-bar item and windows can
// be shown; a process without one (a login over ssh, a system service) runs headless.
class TDesktopSession {
public:
  static bool IsGraphical();
};

namespace Platform {
// The platform's own answer: an Aqua session on a Mac, an X11 or Wayland display on Linux.
bool HasGraphicalSession();
} // namespace Platform

} // namespace OV
