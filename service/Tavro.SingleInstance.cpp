#include "Tavro.SingleInstance.h"

#include "OV.IOUtils.Helpers.h"
#include "Tavro.Logger.h"

#include <QLockFile>
#include <QString>
#include <sys/stat.h>

namespace Tavro {

TSingleInstance::TSingleInstance()
    : FLock(std::make_unique<QLockFile>(QString::fromStdString(LockFileName()))) {
  // A lock is stale only when its process is gone (or is another program now), never because it
  // is old: the service runs for weeks.
  FLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

std::string TSingleInstance::LockFileName() {
  return OV::TPathHelper::GetAppDocumentsFile(OV::TPathHelper::GetAppName() + ".lock");
}

namespace {

// What stands in place of a lock file that is not one ("a FIFO"); empty for a regular file or
// none. Qt reads an existing lock file to learn its holder: a FIFO there would block the start
// for ever, and a link to a device would be read without end.
std::string OddLockFile(const std::string& AFileName) {
  struct stat Info {};
  if (::lstat(AFileName.c_str(), &Info) != 0 || S_ISREG(Info.st_mode))
    return "";
  if (S_ISFIFO(Info.st_mode))
    return "a FIFO";
  if (S_ISLNK(Info.st_mode))
    return "a symbolic link";
  if (S_ISDIR(Info.st_mode))
    return "a folder";
  return "a device or socket";
}

} // namespace

bool TSingleInstance::Acquire() {
  if (const std::string Odd = OddLockFile(LockFileName()); !Odd.empty()) {
    TLogger::Log("The lock file " + LockFileName() + " is " + Odd +
                     ", not a regular file; a second copy of Tavro would not be noticed. Remove "
                     "it: rm '" +
                     LockFileName() + "'",
                 TLogLevel::Error);
    return true;
  }
  // The holder may end between the failed try and reading its process id: then try once more.
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    if (FLock->tryLock(0)) {
      // Qt makes the file with the umask's modes; like everything in the documents folder it is
      // the owner's alone.
      ::chmod(LockFileName().c_str(), 0600);
      return true;
    }
    if (FLock->error() != QLockFile::LockFailedError) {
      TLogger::Log("The lock file " + LockFileName() +
                       " cannot be created; a second copy of Tavro would not be noticed",
                   TLogLevel::Error);
      return true;
    }
    qint64 Pid = 0;
    QString Host;
    QString Application;
    if (FLock->getLockInfo(&Pid, &Host, &Application)) {
      TLogger::Log("Tavro is already running (process " + std::to_string(Pid) + ")",
                   TLogLevel::Error);
      return false;
    }
  }
  TLogger::Log("Tavro is already running", TLogLevel::Error);
  return false;
}

} // namespace Tavro
