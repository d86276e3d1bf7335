// The folders of a Mac: the user's Public folder and Library/Application Support, and where the
// program itself lies.
#include "OV.IOUtils.Helpers.h"

#include <climits>
#include <cstdint>
#include <mach-o/dyld.h>

namespace OV::Platform {

std::string PublicFolder() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Public");
}

std::string AppSupportBase() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Library/Application Support");
}

std::string ExecutablePath() {
  char Path[PATH_MAX];
  uint32_t Size = sizeof Path;
  return _NSGetExecutablePath(Path, &Size) == 0 ? std::string(Path) : std::string("Tavro");
}

} // namespace OV::Platform
