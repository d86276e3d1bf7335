#include "OV.Deflate.h"

#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace OV {

namespace {

constexpr size_t cBlockSize = 1 << 20;
constexpr size_t cWindowSize = 32768;

// Deflates one block of the input; every block but the last ends on a byte boundary so that the
// blocks can be joined, and the last one closes the stream.
std::string DeflateBlock(const unsigned char* AInput, size_t AOffset, size_t ALength, bool ALast,
                         int ALevel) {
  z_stream Z{};
  if (deflateInit2(&Z, ALevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EConvertError("The data could not be compressed");
  if (AOffset > 0) {
    const size_t Window = std::min(AOffset, cWindowSize);
    deflateSetDictionary(&Z, AInput + AOffset - Window, static_cast<uInt>(Window));
  }
  std::string Out(deflateBound(&Z, static_cast<uLong>(ALength)) + 16, '\0');
  Z.next_in = const_cast<Bytef*>(AInput + AOffset);
  Z.avail_in = static_cast<uInt>(ALength);
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  const int Status = deflate(&Z, ALast ? Z_FINISH : Z_SYNC_FLUSH);
  const size_t Written = Out.size() - Z.avail_out;
  deflateEnd(&Z);
  if (Status != (ALast ? Z_STREAM_END : Z_OK))
    throw EConvertError("The data could not be compressed");
  Out.resize(Written);
  return Out;
}

void AppendBigEndian32(std::string& AOut, uint32_t AValue) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    AOut += static_cast<char>((AValue >> Shift) & 0xFF);
}

} // namespace

std::string TDeflate::Raw(const void* AData, size_t ALength, int ALevel) {
  const auto* Input = static_cast<const unsigned char*>(AData);
  const size_t Blocks = std::max<size_t>(1, (ALength + cBlockSize - 1) / cBlockSize);
  std::vector<std::string> Parts(Blocks);
  TThreadPool::ParallelFor(Blocks, [&](size_t I) {
    const size_t Offset = I * cBlockSize;
    Parts[I] =
        DeflateBlock(Input, Offset, std::min(cBlockSize, ALength - std::min(ALength, Offset)),
                     I + 1 == Blocks, ALevel);
  });
  std::string Out;
  size_t Total = 0;
  for (const auto& Part : Parts)
    Total += Part.size();
  Out.reserve(Total);
  for (const auto& Part : Parts)
    Out += Part;
  return Out;
}

std::string TDeflate::Zlib(const void* AData, size_t ALength) {
  // 0x78 0x9C: a 32 KiB window at the default level.
  std::string Out("\x78\x9C", 2);
  Out += Raw(AData, ALength);
  uLong Adler = adler32(0L, Z_NULL, 0);
  const auto* Input = static_cast<const Bytef*>(AData);
  for (size_t Done = 0; Done < ALength;) {
    const uInt Step = static_cast<uInt>(std::min<size_t>(ALength - Done, 1u << 30));
    Adler = adler32(Adler, Input + Done, Step);
    Done += Step;
  }
  AppendBigEndian32(Out, static_cast<uint32_t>(Adler));
  return Out;
}

} // namespace OV
