#pragma once

// The calls of libplist whose form changed between its releases, in one place: the rest of the
// program calls these and compiles against libplist 2.2 (Debian 12) as well as the newer ones of
// Homebrew. CMake passes the version that pkg-config found as TAVRO_LIBPLIST_VERSION
// (major * 10000 + minor * 100 + patch).
#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <string_view>

#ifndef TAVRO_LIBPLIST_VERSION
#error "TAVRO_LIBPLIST_VERSION is set by CMake from the libplist that pkg-config finds"
#endif

namespace OV::Libplist {

// The tree of a property list in XML or binary form, the two that Xcode and macOS write;
// nullptr when it is neither.
inline plist_t FromMemory(std::string_view AContent) {
  plist_t Root = nullptr;
#if TAVRO_LIBPLIST_VERSION >= 20300
  // Since 2.3 it also reads JSON and the old OpenStep text, which no file of Xcode's is and 2.2
  // refuses: those are refused here too, so that every libplist reads the same files.
  plist_format_t Format = PLIST_FORMAT_NONE;
  plist_from_memory(AContent.data(), static_cast<uint32_t>(AContent.size()), &Root, &Format);
  if (Root && Format != PLIST_FORMAT_XML && Format != PLIST_FORMAT_BINARY) {
    plist_free(Root);
    Root = nullptr;
  }
#else
  plist_from_memory(AContent.data(), static_cast<uint32_t>(AContent.size()), &Root);
#endif
  return Root;
}

// What plist_to_xml and plist_to_bin made. 2.3 replaced the two freeing calls of each form by one.
inline void FreeText(char* AText) {
#if TAVRO_LIBPLIST_VERSION >= 20300
  plist_mem_free(AText);
#else
  plist_to_xml_free(AText);
#endif
}

inline void FreeBinary(char* ABytes) {
#if TAVRO_LIBPLIST_VERSION >= 20300
  plist_mem_free(ABytes);
#else
  plist_to_bin_free(ABytes);
#endif
}

// The XML text of a tree; empty when libplist writes none.
inline std::string ToXML(plist_t ANode) {
  char* XML = nullptr;
  uint32_t Length = 0;
  plist_to_xml(ANode, &XML, &Length);
  if (!XML)
    return std::string();
  std::string Text(XML, Length);
  FreeText(XML);
  return Text;
}

// The binary form of a tree; empty when libplist writes none.
inline std::string ToBinary(plist_t ANode) {
  char* Bytes = nullptr;
  uint32_t Length = 0;
  plist_to_bin(ANode, &Bytes, &Length);
  if (!Bytes)
    return std::string();
  std::string Binary(Bytes, Length);
  FreeBinary(Bytes);
  return Binary;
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
