#pragma once

#include <functional>
#include <string>

namespace OV {

enum class TLogType { Debug, Warning, Error };

inline constexpr const char* cLogTypeCaptions[] = {"DEBUG", "WARN", "ERROR"};

// Diagnostic lines for the operating system's log.
class TOSLog {
public:
  // A message starting with "@" loses it and gains the local time stamp in front. Control
  // characters are escaped (TLogText::Escape): one call is one line.
  static void d(const std::string& AMsg);
  template <class... TArgs> static void d(const char* AFormat, TArgs... AArgs) {
    d(Format(AFormat, AArgs...));
  }

private:
  static std::string Format(const char* AFormat, ...);
};

class TPlatformOSLog {
public:
  using TMirror = std::function<void(const std::string&)>;
  // Hands one line, "<CAPTION>: <Msg>", to the system log.
  static void Log(TLogType AType, const std::string& AMsg);
  // Also hands every line to AMirror (standard error for the headless program, tests); an empty
  // function stops it.
  static void SetMirror(TMirror AMirror);
};

} // namespace OV
