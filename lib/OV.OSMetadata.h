#pragma once

#include <string>

namespace OV {

// Values of the application bundle's information property list.
class TOSMetadata {
public:
  static bool GetValue(const std::string& AKey, std::string& AValue);
};

namespace Platform {
// The bundle value of AKey; false when the bundle has none.
bool BundleValue(const std::string& AKey, std::string& AValue);
} // namespace Platform

} // namespace OV
