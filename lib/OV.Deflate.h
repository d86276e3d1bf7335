#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace OV {

// Deflate at zlib's default level, spread over the machine's cores for large inputs. The output
// is an ordinary stream: blocks compressed apart are joined at byte boundaries, each primed with
// the 32 KiB before it, as parallel gzip tools do.
class TDeflate {
public:
  // A raw deflate stream (no header) of AData at ALevel (zlib's 0 to 9, -1 for its default).
  static std::string Raw(const void* AData, size_t ALength, int ALevel = -1);
  // A zlib stream (header, deflate data, Adler-32) of AData.
  static std::string Zlib(const void* AData, size_t ALength);
};

} // namespace OV
