#pragma once

#include "OV.SysUtils.h"

#include <cstddef>
#include <string>

namespace OV {

// The compressed-text form that JSON members use for larger payloads (entitlements, profile
// files, zipped folders): zlib stream at the default level, then Base64 broken into lines of
// 76 characters separated by CR LF.
class TBase64Helper {
public:
  static std::string CompressEncode(const std::string& AText);
  // Raises EInOutError when the file cannot be read.
  static std::string CompressEncodeFromFile(const std::string& AFileName);
  // The zlib stream of the file's bytes, not yet encoded. Raises EInOutError.
  static std::string CompressFromFile(const std::string& AFileName);
  // Raises EConvertError when AText is not Base64 or does not hold a zlib stream.
  static std::string DecodeDecompress(const std::string& AText);

  // Base64 with the standard alphabet and padding, in CR LF separated lines of 76 characters
  // (no break after the last line).
  static std::string Encode(const void* AData, size_t ALength);
  static std::string Encode(const TBytes& ABytes) { return Encode(ABytes.data(), ABytes.size()); }
  // The same lines separated by ALineBreak, written to AOut, which has room for EncodedSize of
  // the length and break; large inputs are encoded on all cores.
  static void EncodeInto(char* AOut, const void* AData, size_t ALength,
                         const std::string& ALineBreak);
  static size_t EncodedSize(size_t ALength, size_t ALineBreakLength);
  // White space (line breaks included) is ignored; raises EConvertError for anything else
  // that is not Base64.
  static TBytes Decode(const std::string& AText);

  // A zlib stream (RFC 1950) of the bytes, deflated at the default level.
  static TBytes Compress(const void* AData, size_t ALength);
  // Raises EConvertError when the bytes are not a complete zlib stream.
  static TBytes Decompress(const TBytes& AStream);
};

} // namespace OV
