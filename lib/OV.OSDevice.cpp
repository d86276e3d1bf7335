#include "OV.OSDevice.h"

#include "OV.OSMetadata.h"

namespace OV {

std::string TOSDevice::GetPackageVersion() {
  std::string Version;
  TOSMetadata::GetValue("CFBundleVersion", Version);
  return Version;
}

std::string TOSDevice::GetUsername() {
  return Platform::LoginName();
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
