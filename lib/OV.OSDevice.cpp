#include "OV.OSDevice.h"

#include "OV.OSMetadata.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace OV {

std::string TOSDevice::GetPackageVersion() {
  std::string Version;
  TOSMetadata::GetValue("CFBundleVersion", Version);
  return Version;
}

// POSIX on both platforms: the account of the effective user, else what the session says.
std::string TOSDevice::GetUsername() {
  if (const passwd* Entry = getpwuid(geteuid()); Entry && Entry->pw_name)
    return Entry->pw_name;
  if (const char* User = std::getenv("USER"); User && *User)
    return User;
  return "";
}

namespace {
std::function<void(const std::vector<std::string>&)>& RevealHandler() {
  static std::function<void(const std::vector<std::string>&)> Handler;
  return Handler;
}
} // namespace

void TOSDevice::SetRevealHandler(std::function<void(const std::vector<std::string>&)> AHandler) {
  RevealHandler() = std::move(AHandler);
}

void TOSDevice::ShowFilesInFolder(const std::vector<std::string>& AFiles) {
  if (AFiles.empty())
    return;
  if (const auto& Handler = RevealHandler())
    Handler(AFiles);
  else
    Platform::RevealFiles(AFiles);
}

} // namespace OV
