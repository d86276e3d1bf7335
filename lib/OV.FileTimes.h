#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace OV {

// A time stamp of a file as the system keeps it: whole seconds since 1970 and the nanoseconds
// after them.
struct TFileTime {
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
};

// The time stamps of a stat result. POSIX names them st_mtim and st_ctim; Darwin spells them
// st_mtimespec and st_ctimespec.
class TFileTimes {
public:
  static TFileTime Modified(const struct stat& AInfo);
  static TFileTime Changed(const struct stat& AInfo);
};

} // namespace OV
