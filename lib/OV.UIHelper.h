#pragma once

namespace OV {

enum class TUserInterfaceStyle { Light, Dark };

class TUIHelper {
public:
  // The desktop's appearance right now (read anew on every call).
  static TUserInterfaceStyle GetUserInterfaceStyle();
};

namespace Platform {
TUserInterfaceStyle UserInterfaceStyle();
} // namespace Platform

} // namespace OV
