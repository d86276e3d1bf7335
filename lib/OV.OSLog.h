#pragma once

#include <functional>
#include <string>

namespace OV {

enum class TLogType { Debug, Warning, Error };

inline constexpr const char* cLogTypeCaptions[] = {"DEBUG", "WARN", "ERROR"};

// How urgent a line is for the system log's filters (syslog's priority, journalctl -p); the
// caption of the line does not change with it.
enum class TLogPriority { Notice, Error };

// Diagnostic lines for the operating system's log.
class TOSLog {
public:
  // A message starting with "@" loses it and gains the local time stamp in front. Control
  // characters are escaped (TLogText::Escape): one call is one line.
  static void d(const std::string& AMsg);
  // The same at APriority: an error of the application log is an error to the system log too.
  static void d(TLogPriority APriority, const std::string& AMsg);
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
  static void Log(TLogType AType, const std::string& AMsg,
                  TLogPriority APriority = TLogPriority::Notice);
  // Also hands every line to AMirror (standard error for the headless program, tests); an empty
  // function stops it.
  static void SetMirror(TMirror AMirror);
  // Whether standard error is a stream of the system journal, as a service manager connects it
  // (the journal names that stream in JOURNAL_STREAM).
  static bool StandardErrorIsJournal();
  // Every line then goes to standard error alone, with its priority in the journal's "<N>" prefix:
  // written to the system log as well, the journal would hold each line twice.
  static void UseJournalStream();

private:
  // Hands ALine to the mirror, when there is one: the same on every platform (OV.OSLog.cpp).
  static void ToMirror(const std::string& ALine);
};

} // namespace OV
