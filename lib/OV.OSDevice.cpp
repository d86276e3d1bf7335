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

void TOSDevice::ShowFilesInFolder(const std::vector<std::string>& AFiles) {
  if (!AFiles.empty())
    Platform::RevealFiles(AFiles);
}

} // namespace OV
