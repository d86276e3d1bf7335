#include "OV.FileTimes.h"

namespace OV {

namespace {
TFileTime FromTimespec(const struct timespec& ATime) {
  return {static_cast<int64_t>(ATime.tv_sec), static_cast<int64_t>(ATime.tv_nsec)};
}
} // namespace

TFileTime TFileTimes::Modified(const struct stat& AInfo) {
#ifdef __APPLE__
  return FromTimespec(AInfo.st_mtimespec);
#else
  return FromTimespec(AInfo.st_mtim);
#endif
}

TFileTime TFileTimes::Changed(const struct stat& AInfo) {
#ifdef __APPLE__
  return FromTimespec(AInfo.st_ctimespec);
#else
  return FromTimespec(AInfo.st_ctim);
#endif
}

} // namespace OV
