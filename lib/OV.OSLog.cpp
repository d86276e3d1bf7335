#include "OV.OSLog.h"

#include "OV.DateUtils.h"
#include "OV.LogText.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace OV {

std::string TOSLog::Format(const char* AFormat, ...) {
  va_list Args;
  va_start(Args, AFormat);
  va_list Copy;
  va_copy(Copy, Args);
  const int Size = std::vsnprintf(nullptr, 0, AFormat, Copy);
  va_end(Copy);
  std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) + 1 : 1);
  std::vsnprintf(Buffer.data(), Buffer.size(), AFormat, Args);
  va_end(Args);
  return std::string(Buffer.data(), Size > 0 ? static_cast<size_t>(Size) : 0);
}

void TOSLog::d(const std::string& AMsg) {
  d(TLogPriority::Notice, AMsg);
}

void TOSLog::d(TLogPriority APriority, const std::string& AMsg) {
  const std::string Line = TLogText::Escape(AMsg);
  if (!Line.empty() && Line[0] == '@') {
    TPlatformOSLog::Log(TLogType::Debug,
                        FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", Now()) + " - " + Line.substr(1),
                        APriority);
  } else {
    TPlatformOSLog::Log(TLogType::Debug, Line, APriority);
  }
}

namespace {
std::mutex MirrorLock;
std::shared_ptr<TPlatformOSLog::TMirror> Mirror;
} // namespace

void TPlatformOSLog::SetMirror(TMirror AMirror) {
  std::lock_guard Guard(MirrorLock);
  Mirror = AMirror ? std::make_shared<TMirror>(std::move(AMirror)) : nullptr;
}

void TPlatformOSLog::ToMirror(const std::string& ALine) {
  std::shared_ptr<TMirror> Current;
  {
    std::lock_guard Guard(MirrorLock);
    Current = Mirror;
  }
  if (Current && *Current)
    (*Current)(ALine);
}

} // namespace OV
