#pragma once

// The calls of libplist whose form changed between its releases, in one place: the rest of the
// program calls these and compiles against libplist 2.2 (Debian 12) as well as the newer ones of
// Homebrew. CMake passes the version that pkg-config found as TAVRO_LIBPLIST_VERSION
// (major * 10000 + minor * 100 + patch).
#include <plist/plist.h>

#include <cstdint>
#include <string_view>

#ifndef TAVRO_LIBPLIST_VERSION
#error "TAVRO_LIBPLIST_VERSION is set by CMake from the libplist that pkg-config finds"
#endif

namespace OV::Libplist {

// The tree of a property list in any of its forms; nullptr when it is none.
inline plist_t FromMemory(std::string_view AContent) {
  plist_t Root = nullptr;
#if TAVRO_LIBPLIST_VERSION >= 20300
  // Since 2.3 it also says which form it read, which nobody here needs.
  plist_from_memory(AContent.data(), static_cast<uint32_t>(AContent.size()), &Root, nullptr);
#else
  plist_from_memory(AContent.data(), static_cast<uint32_t>(AContent.size()), &Root);
#endif
  return Root;
}

// The bytes of a data node. 2.5 alone types them as uint8_t; 2.6 went back to char.
inline const char* DataPointer(plist_t ANode, uint64_t* ALength) {
  return reinterpret_cast<const char*>(plist_get_data_ptr(ANode, ALength));
}

inline plist_t NewData(const void* ABytes, uint64_t ALength) {
#if TAVRO_LIBPLIST_VERSION >= 20500 && TAVRO_LIBPLIST_VERSION < 20600
  return plist_new_data(static_cast<const uint8_t*>(ABytes), ALength);
#else
  return plist_new_data(static_cast<const char*>(ABytes), ALength);
#endif
}

// Dates as seconds since 2001-01-01 and microseconds. 2.7 deprecates this form for one in whole
// Unix seconds, which would lose the microseconds that a date may carry.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
inline void GetDate(plist_t ANode, int32_t& ASeconds, int32_t& AMicroseconds) {
  plist_get_date_val(ANode, &ASeconds, &AMicroseconds);
}

inline plist_t NewDate(int32_t ASeconds, int32_t AMicroseconds) {
  return plist_new_date(ASeconds, AMicroseconds);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

} // namespace OV::Libplist
