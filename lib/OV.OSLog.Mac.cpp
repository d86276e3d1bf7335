// The unified log of a Mac: one log object of the bundle's subsystem; errors of the application
// are errors there too. Launchd keeps no journal stream, so standard error is never one.
#include "OV.OSLog.h"

#include <os/log.h>

#ifndef TAVRO_BUNDLE_IDENTIFIER
#define TAVRO_BUNDLE_IDENTIFIER "com.tavro.Tavro"
#endif

namespace OV {

namespace {
os_log_t UnifiedLog() {
  static const os_log_t Handle = os_log_create(TAVRO_BUNDLE_IDENTIFIER, "default");
  return Handle;
}
} // namespace

void TPlatformOSLog::Log(TLogType AType, const std::string& AMsg, TLogPriority APriority) {
  const std::string Line = std::string(cLogTypeCaptions[static_cast<int>(AType)]) + ": " + AMsg;
  const os_log_type_t Type =
      APriority == TLogPriority::Error ? OS_LOG_TYPE_ERROR : OS_LOG_TYPE_DEFAULT;
  // Public: the lines hold no secrets (passwords are masked before they are logged).
  os_log_with_type(UnifiedLog(), Type, "%{public}s", Line.c_str());
  ToMirror(Line);
}

bool TPlatformOSLog::StandardErrorIsJournal() {
  return false;
}

void TPlatformOSLog::UseJournalStream() {}

} // namespace OV
