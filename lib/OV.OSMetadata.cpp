#include "OV.OSMetadata.h"

#include <charconv>

namespace OV {

namespace {
template <class T> bool ParseNumber(const std::string& AText, T& AValue) {
  T Value{};
  const auto [End, Ec] = std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  if (Ec != std::errc() || End != AText.data() + AText.size() || AText.empty())
    return false;
  AValue = Value;
  return true;
}
} // namespace

bool TOSMetadata::GetValue(const std::string& AKey, std::string& AValue) {
  return Platform::BundleValue(AKey, AValue);
}

bool TOSMetadata::GetValue(const std::string& AKey, int& AValue) {
  std::string Text;
  return Platform::BundleValue(AKey, Text) && ParseNumber(Text, AValue);
}

bool TOSMetadata::GetValue(const std::string& AKey, int64_t& AValue) {
  std::string Text;
  return Platform::BundleValue(AKey, Text) && ParseNumber(Text, AValue);
}

bool TOSMetadata::ContainsKey(const std::string& AKey) {
  std::string Ignored;
  return Platform::BundleValue(AKey, Ignored);
}

} // namespace OV
