// The values of the bundle's Info.plist, as the running bundle holds them. A program run outside
// a bundle has none.
#include "OV.OSMetadata.h"

#include <CoreFoundation/CoreFoundation.h>

#include <vector>

namespace OV::Platform {

bool BundleValue(const std::string& AKey, std::string& AValue) {
  const CFBundleRef Bundle = CFBundleGetMainBundle();
  if (!Bundle)
    return false;
  const CFStringRef Key =
      CFStringCreateWithCString(kCFAllocatorDefault, AKey.c_str(), kCFStringEncodingUTF8);
  if (!Key)
    return false;
  // Owned by the bundle: not released here.
  const CFTypeRef Value = CFBundleGetValueForInfoDictionaryKey(Bundle, Key);
  CFRelease(Key);
  if (!Value || CFGetTypeID(Value) != CFStringGetTypeID())
    return false;
  const auto Text = static_cast<CFStringRef>(Value);
  const CFIndex Size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(Text), kCFStringEncodingUTF8) + 1;
  std::vector<char> Buffer(static_cast<size_t>(Size));
  if (!CFStringGetCString(Text, Buffer.data(), Size, kCFStringEncodingUTF8))
    return false;
  AValue = Buffer.data();
  return true;
}

} // namespace OV::Platform
