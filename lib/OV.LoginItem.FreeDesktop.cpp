// The login entry of a free desktop: a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart), which the desktop runs at login; the headless service starts at
// login instead when its systemd user unit is enabled.
#include "OV.LoginItem.h"

#include "OV.IOUtils.Helpers.h"

#include <cstdlib>

namespace OV {

namespace {

std::string ConfigHome() {
  if (const char* Config = std::getenv("XDG_CONFIG_HOME"); Config && Config[0] == '/')
    return Config;
  return TPathHelper::Combine(TPathHelper::GetHomePath(), ".config");
}

// The program as one argument of Exec: quoted, with the characters that the quotes do not cover
// escaped, then the backslashes doubled once more for the desktop entry's own string rule.
std::string ExecArgument(const std::string& AProgram) {
  std::string Quoted = "\"";
  for (const char C : AProgram) {
    if (C == '"' || C == '`' || C == '$' || C == '\\')
      Quoted += '\\';
    Quoted += C;
  }
  Quoted += '"';
  std::string Escaped;
  for (const char C : Quoted)
    Escaped += C == '\\' ? std::string("\\\\") : std::string(1, C);
  return Escaped;
}

} // namespace

std::string TLoginItem::EntryFileName() {
  return TPathHelper::Combine(ConfigHome(), "autostart/" + TPathHelper::GetAppName() + ".desktop");
}

std::string TLoginItem::EntryText(const std::string& AProgram) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavro\n"
         "Comment=Starts the Tavro tray application at login\n"
         "Exec=" +
         ExecArgument(AProgram) +
         "\n"
         "Icon=tavro\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool TLoginItem::ServiceStartsAtLogin() {
  // "systemctl --user enable" links the unit here; "systemctl --global enable" for every user.
  const std::string Unit = "default.target.wants/" + TPathHelper::GetAppName() + ".service";
  return TPathHelper::PathExists(TPathHelper::Combine(ConfigHome(), "systemd/user/" + Unit)) ||
         TPathHelper::PathExists("/etc/systemd/user/" + Unit);
}

} // namespace OV
