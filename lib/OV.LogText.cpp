#include "OV.LogText.h"

#include <cstdint>

namespace OV {

namespace {

bool IsContinuationByte(unsigned char AByte) {
  return (AByte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at AAt and its code point; 0 when the bytes there
// are no such sequence (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
size_t DecodeSequence(const std::string& AText, size_t AAt, uint32_t& ACodePoint) {
  const auto Lead = static_cast<unsigned char>(AText[AAt]);
  size_t Length = 0;
  uint32_t Min = 0;
  if (Lead < 0x80) {
    ACodePoint = Lead;
    return 1;
  }
  if ((Lead & 0xE0) == 0xC0) {
    Length = 2;
    Min = 0x80;
    ACodePoint = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Length = 3;
    Min = 0x800;
    ACodePoint = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Length = 4;
    Min = 0x10000;
    ACodePoint = Lead & 0x07;
  } else {
    return 0;
  }
  if (AAt + Length > AText.size())
    return 0;
  for (size_t I = 1; I < Length; ++I) {
    const auto Byte = static_cast<unsigned char>(AText[AAt + I]);
    if (!IsContinuationByte(Byte))
      return 0;
    ACodePoint = (ACodePoint << 6) | (Byte & 0x3F);
  }
  const bool Surrogate = ACodePoint >= 0xD800 && ACodePoint <= 0xDFFF;
  if (ACodePoint < Min || ACodePoint > 0x10FFFF || Surrogate)
    return 0;
  return Length;
}

bool NeedsEscape(uint32_t ACodePoint) {
  return ACodePoint < 0x20 || (ACodePoint >= 0x7F && ACodePoint <= 0x9F) || ACodePoint == 0x2028 ||
         ACodePoint == 0x2029;
}

std::string Hex(uint32_t AValue, int ADigits) {
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string Text(static_cast<size_t>(ADigits), '0');
  for (int I = ADigits - 1; I >= 0; --I, AValue >>= 4)
    Text[static_cast<size_t>(I)] = cDigits[AValue & 0xF];
  return Text;
}

std::string EscapeOf(uint32_t ACodePoint) {
  switch (ACodePoint) {
  case '\n':
    return "\\n";
  case '\r':
    return "\\r";
  case '\t':
    return "\\t";
  default:
    return ACodePoint < 0x80 ? "\\x" + Hex(ACodePoint, 2) : "\\u" + Hex(ACodePoint, 4);
  }
}

} // namespace

std::string TLogText::Escape(const std::string& AText) {
  std::string Escaped;
  Escaped.reserve(AText.size());
  for (size_t I = 0; I < AText.size();) {
    uint32_t CodePoint = 0;
    const size_t Length = DecodeSequence(AText, I, CodePoint);
    if (Length == 0) {
      Escaped += "\\x" + Hex(static_cast<unsigned char>(AText[I]), 2);
      ++I;
      continue;
    }
    if (NeedsEscape(CodePoint))
      Escaped += EscapeOf(CodePoint);
    else
      Escaped.append(AText, I, Length);
    I += Length;
  }
  return Escaped;
}

std::string TLogText::Cut(const std::string& AText) {
  return Cut(AText, cMaxValueBytes);
}

std::string TLogText::Cut(const std::string& AText, size_t ALimit) {
  if (AText.size() <= ALimit)
    return AText;
  size_t End = ALimit;
  while (End > 0 && IsContinuationByte(static_cast<unsigned char>(AText[End])))
    --End;
  return AText.substr(0, End) + "\u2026 (" + std::to_string(AText.size()) + " bytes)";
}

} // namespace OV
