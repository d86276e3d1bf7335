#include "OV.IOUtils.Helpers.h"

#include <cstdlib>
#include <filesystem>

namespace OV::Platform {

std::string PublicFolder() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Public");
}

std::string AppSupportBase() {
  if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data && Data[0] == '/')
    return Data;
  return TPathHelper::Combine(TPathHelper::GetHomePath(), ".local/share");
}

std::string ExecutablePath() {
  std::error_code Ec;
  const auto Path = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string("tavro") : Path.string();
}

} // namespace OV::Platform
