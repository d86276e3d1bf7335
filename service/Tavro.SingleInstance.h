#pragma once

#include <memory>
#include <string>

class QLockFile;

namespace Tavro {

// One running copy per settings folder: two copies would fight over the port, show two tray icons
// and overwrite each other's settings. The copy that runs holds a lock file in the documents
// folder; a copy that crashed leaves the file behind, and the next start takes it over, since its
// process is gone.
class TSingleInstance {
public:
  TSingleInstance();
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // False when another running copy holds the lock: logs "Tavro is already running (process N)"
  // as an error. True when this copy holds it now, and also when no lock can be made at all (a
  // documents folder that cannot be written, or something other than a file in the lock file's
  // place, which is logged): such a folder must not keep the service from starting.
  bool Acquire();

  // Where the lock is kept.
  static std::string LockFileName();

private:
  std::unique_ptr<QLockFile> FLock;
};

} // namespace Tavro
