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

bool TSingleInstance::Acquire() {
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
