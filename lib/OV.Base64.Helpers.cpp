#include "OV.Base64.Helpers.h"

#include "OV.Deflate.h"
#include "OV.FileDescriptor.h"
#include "OV.ThreadPool.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace OV {

namespace {

constexpr size_t cLineLength = 76;

bool IsBase64Char(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' ||
         C == '/';
}

bool IsWhiteSpace(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

// The Base64 characters of AText with the white space removed; the padding may only end it.
std::string Base64Body(const std::string& AText, size_t& APadding) {
  std::string Body;
  Body.reserve(AText.size());
  APadding = 0;
  for (const char C : AText) {
    if (IsWhiteSpace(C))
      continue;
    if (C == '=')
      ++APadding;
    else if (!IsBase64Char(C) || APadding > 0)
      throw EConvertError("The text is not valid Base64");
    Body += C;
  }
  if (Body.size() % 4 != 0 || APadding > 2)
    throw EConvertError("The text is not valid Base64");
  return Body;
}

std::string BytesToText(const TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

} // namespace

namespace {

// 57 bytes make one line of 76 characters.
constexpr size_t cLineBytes = cLineLength / 4 * 3;
// Lines encoded by one job when the encoding is spread over the cores.
constexpr size_t cLinesPerJob = 1 << 14;

// Encodes the lines [AFirst, ALast) of AInput (ALength bytes) into their places in AOut.
void EncodeLines(char* AOut, const unsigned char* AInput, size_t ALength, size_t AFirst,
                 size_t ALast, const std::string& ALineBreak) {
  const size_t Stride = cLineLength + ALineBreak.size();
  // EVP_EncodeBlock ends what it writes with a NUL: each line goes through this buffer.
  unsigned char Line[cLineLength + 1];
  for (size_t Index = AFirst; Index < ALast; ++Index) {
    const size_t Done = Index * cLineBytes;
    const size_t Count = std::min(cLineBytes, ALength - Done);
    const int Written = EVP_EncodeBlock(Line, AInput + Done, static_cast<int>(Count));
    char* At = AOut + Index * Stride;
    std::memcpy(At, Line, static_cast<size_t>(Written));
    if (Done + Count < ALength)
      std::memcpy(At + Written, ALineBreak.data(), ALineBreak.size());
  }
}

} // namespace

size_t TBase64Helper::EncodedSize(size_t ALength, size_t ALineBreakLength) {
  const size_t Lines = (ALength + cLineBytes - 1) / cLineBytes;
  return 4 * ((ALength + 2) / 3) + (Lines > 0 ? (Lines - 1) * ALineBreakLength : 0);
}

void TBase64Helper::EncodeInto(char* AOut, const void* AData, size_t ALength,
                               const std::string& ALineBreak) {
  const auto* Input = static_cast<const unsigned char*>(AData);
  const size_t Lines = (ALength + cLineBytes - 1) / cLineBytes;
  const size_t Jobs = (Lines + cLinesPerJob - 1) / cLinesPerJob;
  TThreadPool::ParallelFor(Jobs, [&](size_t AJob) {
    EncodeLines(AOut, Input, ALength, AJob * cLinesPerJob,
                std::min(Lines, (AJob + 1) * cLinesPerJob), ALineBreak);
  });
}

std::string TBase64Helper::Encode(const void* AData, size_t ALength) {
  std::string Out(EncodedSize(ALength, 2), '\0');
  EncodeInto(Out.data(), AData, ALength, "\r\n");
  return Out;
}

TBytes TBase64Helper::Decode(const std::string& AText) {
  size_t Padding = 0;
  const std::string Body = Base64Body(AText, Padding);
  TBytes Bytes(Body.size() / 4 * 3);
  if (Body.empty())
    return Bytes;
  const int Decoded =
      EVP_DecodeBlock(Bytes.data(), reinterpret_cast<const unsigned char*>(Body.data()),
                      static_cast<int>(Body.size()));
  if (Decoded < 0)
    throw EConvertError("The text is not valid Base64");
  // The padding characters decode to zero bytes that were never part of the data.
  Bytes.resize(static_cast<size_t>(Decoded) - Padding);
  return Bytes;
}

TBytes TBase64Helper::Compress(const void* AData, size_t ALength) {
  const std::string Stream = TDeflate::Zlib(AData, ALength);
  return TBytes(Stream.begin(), Stream.end());
}

TBytes TBase64Helper::Decompress(const TBytes& AStream) {
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK)
    throw EConvertError("The compressed data could not be read");
  TBytes Out;
  unsigned char Chunk[16384];
  Z.next_in = const_cast<Bytef*>(AStream.data());
  Z.avail_in = static_cast<uInt>(AStream.size());
  int Status = Z_OK;
  while (Status == Z_OK) {
    Z.next_out = Chunk;
    Z.avail_out = sizeof Chunk;
    Status = inflate(&Z, Z_NO_FLUSH);
    Out.insert(Out.end(), Chunk, Chunk + (sizeof Chunk - Z.avail_out));
  }
  inflateEnd(&Z);
  if (Status != Z_STREAM_END)
    throw EConvertError("The data is not a complete zlib stream");
  return Out;
}

std::string TBase64Helper::CompressEncode(const std::string& AText) {
  const std::string Stream = TDeflate::Zlib(AText.data(), AText.size());
  return Encode(Stream.data(), Stream.size());
}

std::string TBase64Helper::CompressFromFile(const std::string& AFileName) {
  std::error_code Ec;
  TFileDescriptor File;
  if (std::filesystem::is_regular_file(AFileName, Ec))
    File = TFileDescriptor(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!File)
    throw EInOutError("Cannot open file \"" + AFileName + "\"");
  std::string Content;
  if (!TDescriptorHelper::ReadAll(File.Get(), Content))
    throw EInOutError("Cannot read file \"" + AFileName + "\"");
  return TDeflate::Zlib(Content.data(), Content.size());
}

std::string TBase64Helper::CompressEncodeFromFile(const std::string& AFileName) {
  const std::string Stream = CompressFromFile(AFileName);
  return Encode(Stream.data(), Stream.size());
}

std::string TBase64Helper::DecodeDecompress(const std::string& AText) {
  return BytesToText(Decompress(Decode(AText)));
}

} // namespace OV
