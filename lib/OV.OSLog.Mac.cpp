// The unified log of a Mac: one log object of the bundle's subsystem; errors of the application
// are errors there too. Launchd keeps no journal stream, so standard error is never one.
#include "OV.OSLog.h"

#include <os/log.h>

#include <memory>
#include <mutex>

#ifndef TAVRO_BUNDLE_IDENTIFIER
#define TAVRO_BUNDLE_IDENTIFIER "com.tavro.Tavro"
#endif

namespace OV {

namespace {
std::mutex MirrorLock;
std::shared_ptr<TPlatformOSLog::TMirror> Mirror;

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
  std::shared_ptr<TMirror> Current;
  {
    std::lock_guard Guard(MirrorLock);
    Current = Mirror;
  }
  if (Current && *Current)
    (*Current)(Line);
}

void TPlatformOSLog::SetMirror(TMirror AMirror) {
  std::lock_guard Guard(MirrorLock);
  Mirror = AMirror ? std::make_shared<TMirror>(std::move(AMirror)) : nullptr;
}

bool TPlatformOSLog::StandardErrorIsJournal() {
  return false;
}

void TPlatformOSLog::UseJournalStream() {}

} // namespace OV
