#include "OV.OSMetadata.h"

namespace OV {

bool TOSMetadata::GetValue(const std::string& AKey, std::string& AValue) {
  return Platform::BundleValue(AKey, AValue);
}

} // namespace OV
