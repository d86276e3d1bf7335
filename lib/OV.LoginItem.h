#pragma once

#include <string>

namespace OV {

// Starting the program when the user logs in, as that user's own choice: one entry in the user's
// own folder (the desktop's autostart folder; on a Mac a LaunchAgent), never one for every user.
class TLoginItem {
public:
  // Where the user's entry lies.
  static std::string EntryFileName();
  static bool IsEnabled();
  // Writes the entry that starts AProgram at login, or removes it; false, with the reason in
  // AError, when the file cannot be written or removed.
  static bool SetEnabled(bool AEnabled, const std::string& AProgram, std::string& AError);
  // Whether the user's service manager starts the headless service at login already (its user
  // unit, on a Mac its LaunchAgent): an entry would only start a second copy, which gives way.
  static bool ServiceStartsAtLogin();
  // The entry's text for AProgram.
  static std::string EntryText(const std::string& AProgram);
};

} // namespace OV
