#include "OV.OSLog.h"

#include "OV.IOUtils.Helpers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace OV {

namespace {
std::atomic<bool> ToJournalStream{false};

void OpenOnce() {
  static std::once_flag Opened;
  std::call_once(Opened, [] {
    // syslog keeps the pointer: the ident must live as long as the process.
    static const std::string Ident = TPathHelper::GetAppName();
    openlog(Ident.c_str(), LOG_PID, LOG_USER);
  });
}

int SyslogPriority(TLogPriority APriority) {
  return APriority == TLogPriority::Error ? LOG_ERR : LOG_NOTICE;
}

// One write per line, so that lines of several threads do not interleave.
void WriteToJournalStream(TLogPriority APriority, const std::string& ALine) {
  const std::string Text = "<" + std::to_string(SyslogPriority(APriority)) + ">" + ALine + "\n";
  [[maybe_unused]] const ssize_t Written = write(STDERR_FILENO, Text.data(), Text.size());
}
} // namespace

void TPlatformOSLog::Log(TLogType AType, const std::string& AMsg, TLogPriority APriority) {
  const std::string Line = std::string(cLogTypeCaptions[static_cast<int>(AType)]) + ": " + AMsg;
  if (ToJournalStream) {
    WriteToJournalStream(APriority, Line);
    return;
  }
  OpenOnce();
  syslog(SyslogPriority(APriority), "%s", Line.c_str());
  ToMirror(Line);
}

bool TPlatformOSLog::StandardErrorIsJournal() {
  // "<device>:<inode>" of the stream the service manager connected; a child started from that
  // service inherits the variable with other descriptors, hence the comparison.
  const char* Stream = std::getenv("JOURNAL_STREAM");
  if (!Stream || !*Stream)
    return false;
  unsigned long long Device = 0, Inode = 0;
  char Rest = 0;
  if (std::sscanf(Stream, "%llu:%llu%c", &Device, &Inode, &Rest) != 2)
    return false;
  struct stat Status {};
  if (fstat(STDERR_FILENO, &Status) != 0)
    return false;
  return static_cast<unsigned long long>(Status.st_dev) == Device &&
         static_cast<unsigned long long>(Status.st_ino) == Inode;
}

void TPlatformOSLog::UseJournalStream() {
  ToJournalStream = true;
}

} // namespace OV
