#include "OV.OSLog.h"

#include "OV.IOUtils.Helpers.h"

#include <memory>
#include <mutex>
#include <syslog.h>

namespace OV {

namespace {
std::mutex MirrorLock;
std::shared_ptr<TPlatformOSLog::TMirror> Mirror;

void OpenOnce() {
  static std::once_flag Opened;
  std::call_once(Opened, [] {
    // syslog keeps the pointer: the ident must live as long as the process.
    static const std::string Ident = TPathHelper::GetAppName();
    openlog(Ident.c_str(), LOG_PID, LOG_USER);
  });
}
} // namespace

void TPlatformOSLog::Log(TLogType AType, const std::string& AMsg) {
  OpenOnce();
  const std::string Line = std::string(cLogTypeCaptions[static_cast<int>(AType)]) + ": " + AMsg;
  syslog(LOG_NOTICE, "%s", Line.c_str());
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

} // namespace OV
