#pragma once

#include "Tavro.Interfaces.h"

#include <memory>
#include <string>

namespace Tavro {

// What a password shows as in log lines and answers, whatever its length.
inline constexpr const char* cPasswordMask = "*******************";

// The application log: every line goes to the system log and to each registered listener.
// Safe from any thread; listeners run on the calling thread. A message is one line: its control
// characters reach neither the system log nor the listeners raw, but escaped ("\r\n" as the four
// characters \r\n), so that no value inside it can start a line of its own.
class TLogger {
public:
  static void AddListener(std::shared_ptr<ILogListener> AListener);
  static void RemoveListener(const std::shared_ptr<ILogListener>& AListener);
  static void Log(const std::string& AMsg, TLogLevel ALevel = TLogLevel::Normal);
  // Logs "Executing: <Cmd> <Params>" with passwords masked when the settings ask for it.
  static void LogCmd(const std::string& ACmd, const std::string& AParams);
  // Params with the quoted value that directly follows every --password and -p replaced by
  // nineteen asterisks; an unquoted value stays.
  static std::string MaskPasswords(const std::string& AParams);
};

} // namespace Tavro
