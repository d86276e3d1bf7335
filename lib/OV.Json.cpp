#include "OV.Json.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace OV {

namespace {

// Decodes one UTF-8 sequence at AText[I]; malformed input yields U+FFFD for one byte.
char32_t NextCodePoint(const std::string& AText, size_t& I) {
  const auto Byte = [&](size_t K) { return static_cast<unsigned char>(AText[K]); };
  const unsigned char Lead = Byte(I);
  int Extra;
  char32_t Code;
  if (Lead < 0x80) {
    ++I;
    return Lead;
  } else if ((Lead & 0xE0) == 0xC0) {
    Extra = 1;
    Code = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Extra = 2;
    Code = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Extra = 3;
    Code = Lead & 0x07;
  } else {
    ++I;
    return 0xFFFD;
  }
  if (I + Extra >= AText.size()) {
    ++I;
    return 0xFFFD;
  }
  for (int K = 1; K <= Extra; ++K) {
    if ((Byte(I + K) & 0xC0) != 0x80) {
      ++I;
      return 0xFFFD;
    }
    Code = (Code << 6) | (Byte(I + K) & 0x3F);
  }
  I += Extra + 1;
  return Code;
}

// Takes what the writer below would append and only counts it: one pass with this sink gives the
// exact size of the text, so the text is allocated once instead of grown (and copied) as it is
// written; an answer of encoded archives is as large as its archives.
struct TSizeCounter {
  size_t Size = 0;
  TSizeCounter& operator+=(char) {
    ++Size;
    return *this;
  }
  TSizeCounter& operator+=(const char* AText) {
    Size += std::char_traits<char>::length(AText);
    return *this;
  }
  TSizeCounter& operator+=(const std::string& AText) {
    Size += AText.size();
    return *this;
  }
  void append(const std::string&, size_t, size_t ACount) { Size += ACount; }
};

// Writes into room already made for exactly what is written (counted by TSizeCounter first), with
// no check or bookkeeping per piece.
struct TRoomWriter {
  char* At;
  TRoomWriter& operator+=(char AChar) {
    *At++ = AChar;
    return *this;
  }
  TRoomWriter& operator+=(const char* AText) {
    const size_t Length = std::char_traits<char>::length(AText);
    std::memcpy(At, AText, Length);
    At += Length;
    return *this;
  }
  TRoomWriter& operator+=(const std::string& AText) {
    std::memcpy(At, AText.data(), AText.size());
    At += AText.size();
    return *this;
  }
  void append(const std::string& AText, size_t AFrom, size_t ACount) {
    std::memcpy(At, AText.data() + AFrom, ACount);
    At += ACount;
  }
};

// AOut followed by what AWrite(TOut&) writes: counted first, then written into room made once.
template <class TWrite> void AppendCounted(std::string& AOut, const TWrite& AWrite) {
  TSizeCounter Size;
  AWrite(Size);
  const size_t Start = AOut.size();
  // Room made by resize is filled at once, and nothing is read from it before.
  AOut.resize(Start + Size.Size);
  TRoomWriter Writer{AOut.data() + Start};
  AWrite(Writer);
}

template <class TOut> void AppendUnit(TOut& AOut, unsigned AUnit) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "\\u%04X", AUnit & 0xFFFF);
  AOut += Buf;
}

// Printable ASCII other than the quotation mark and the backslash is written as it is.
bool IsPlain(char AChar) {
  return AChar >= ' ' && AChar <= '~' && AChar != '"' && AChar != '\\';
}

// Whether any of the eight bytes of AWord is not plain: below ' ', above '~', '"' or '\\'. The
// tests flag every byte that matches (and may flag more, which only sends that word to the byte
// loop), so a word that passes is plain throughout.
bool HasSpecialByte(uint64_t AWord) {
  constexpr uint64_t cOnes = 0x0101010101010101ull;
  constexpr uint64_t cHigh = 0x8080808080808080ull;
  const auto HasZero = [&](uint64_t AValue) { return (AValue - cOnes) & ~AValue & cHigh; };
  const uint64_t Below = (AWord - cOnes * 0x20) & ~AWord & cHigh;
  const uint64_t Above = ((AWord + cOnes * (127 - 0x7E)) | AWord) & cHigh;
  return (Below | Above | HasZero(AWord ^ (cOnes * '"')) | HasZero(AWord ^ (cOnes * '\\'))) != 0;
}

// The end of the run of plain characters of AText that starts at AFrom, eight bytes at a time
// where it can: encoded archives are long plain runs.
size_t PlainRunEnd(const std::string& AText, size_t AFrom) {
  size_t End = AFrom;
  for (uint64_t Word; End + 8 <= AText.size(); End += 8) {
    std::memcpy(&Word, AText.data() + End, 8);
    if (HasSpecialByte(Word))
      break;
  }
  while (End < AText.size() && IsPlain(AText[End]))
    ++End;
  return End;
}

template <class TOut> void AppendEscaped(TOut& AOut, const std::string& AText) {
  AOut += '"';
  for (size_t I = 0; I < AText.size();) {
    // Runs of plain characters are copied in one go: most text is plain.
    const size_t Plain = PlainRunEnd(AText, I);
    if (Plain > I) {
      AOut.append(AText, I, Plain - I);
      I = Plain;
      continue;
    }
    const char32_t Code = NextCodePoint(AText, I);
    switch (Code) {
    case '"':
      AOut += "\\\"";
      break;
    case '\\':
      AOut += "\\\\";
      break;
    case '\b':
      AOut += "\\b";
      break;
    case '\t':
      AOut += "\\t";
      break;
    case '\n':
      AOut += "\\n";
      break;
    case '\f':
      AOut += "\\f";
      break;
    case '\r':
      AOut += "\\r";
      break;
    default:
      if (Code < 32 || (Code > 127 && Code < 0x10000)) {
        AppendUnit(AOut, Code);
      } else if (Code >= 0x10000) {
        const char32_t V = Code - 0x10000;
        AppendUnit(AOut, 0xD800 + (V >> 10));
        AppendUnit(AOut, 0xDC00 + (V & 0x3FF));
      } else {
        AOut += static_cast<char>(Code);
      }
    }
  }
  AOut += '"';
}

template <class TOut> void AppendValue(TOut& AOut, const TJSON& AValue) {
  switch (AValue.type()) {
  case TJSON::value_t::object: {
    AOut += '{';
    bool First = true;
    for (auto It = AValue.begin(); It != AValue.end(); ++It) {
      if (!First)
        AOut += ',';
      First = false;
      AppendEscaped(AOut, It.key());
      AOut += ':';
      AppendValue(AOut, It.value());
    }
    AOut += '}';
    break;
  }
  case TJSON::value_t::array: {
    AOut += '[';
    bool First = true;
    for (const auto& Item : AValue) {
      if (!First)
        AOut += ',';
      First = false;
      AppendValue(AOut, Item);
    }
    AOut += ']';
    break;
  }
  case TJSON::value_t::string:
    AppendEscaped(AOut, AValue.get_ref<const std::string&>());
    break;
  case TJSON::value_t::discarded:
  case TJSON::value_t::null:
    AOut += "null";
    break;
  // Written directly: the library's dump() costs more than a whole small envelope otherwise.
  case TJSON::value_t::boolean:
    AOut += AValue.get<bool>() ? "true" : "false";
    break;
  case TJSON::value_t::number_integer:
    AOut += std::to_string(AValue.get<TJSON::number_integer_t>());
    break;
  case TJSON::value_t::number_unsigned:
    AOut += std::to_string(AValue.get<TJSON::number_unsigned_t>());
    break;
  default:
    AOut += AValue.dump();
  }
}

void AppendBreak(std::string& AOut, int ALevel, int AIndent) {
  AOut += "\r\n";
  AOut.append(static_cast<size_t>(ALevel > 0 ? ALevel * AIndent : 0), ' ');
}

} // namespace

std::string TJSONHelper::ToJSON(const TJSON& AValue) {
  std::string Out;
  AppendCounted(Out, [&](auto& AOut) { AppendValue(AOut, AValue); });
  return Out;
}

void TJSONHelper::AppendQuoted(std::string& AOut, const std::string& AText) {
  AppendCounted(AOut, [&](auto& AWriter) { AppendEscaped(AWriter, AText); });
}

std::string TJSONHelper::QuoteString(const std::string& AText) {
  std::string Out;
  AppendQuoted(Out, AText);
  return Out;
}

std::string TJSONHelper::Tidy(const std::string& AText, int AIndent) {
  std::string Out;
  Out.reserve(AText.size() * 2);
  int Level = 0;
  bool InString = false;
  bool Escaped = false;
  for (const char C : AText) {
    if (InString) {
      Out += C;
      if (Escaped)
        Escaped = false;
      else if (C == '\\')
        Escaped = true;
      else if (C == '"')
        InString = false;
      continue;
    }
    switch (C) {
    case '"':
      InString = true;
      Out += C;
      break;
    case '{':
    case '[':
      ++Level;
      Out += C;
      AppendBreak(Out, Level, AIndent);
      break;
    case ',':
      Out += C;
      AppendBreak(Out, Level, AIndent);
      break;
    case '}':
    case ']':
      --Level;
      AppendBreak(Out, Level, AIndent);
      Out += C;
      break;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      break;
    default:
      Out += C;
    }
  }
  return Out;
}

namespace {

// A pass over the text that builds nothing: it stops at the first error the parser reports or at
// the first container nested deeper than the limit, so that no deeper value is ever built,
// walked or freed.
class TTextChecker : public nlohmann::json_sax<TJSON> {
public:
  explicit TTextChecker(size_t AMaxDepth) : FMaxDepth(AMaxDepth) {}

  TJSONTextCheck FResult;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t APosition, const std::string& ALastToken,
                   const nlohmann::detail::exception& AError) override {
    FResult.ErrorId = AError.id;
    FResult.ErrorEnd = APosition;
    FResult.ErrorToken = ALastToken;
    FResult.ErrorMessage = AError.what();
    return false;
  }

private:
  bool Enter() {
    FResult.TooDeep = ++FDepth > FMaxDepth;
    return !FResult.TooDeep;
  }
  bool Leave() {
    --FDepth;
    return true;
  }

  size_t FMaxDepth;
  size_t FDepth = 0;
};

} // namespace

TJSONTextCheck TJSONHelper::CheckText(const std::string& AText, size_t AMaxDepth) {
  TTextChecker Checker(AMaxDepth);
  Checker.FResult.Valid =
      TJSON::sax_parse(AText, &Checker, nlohmann::detail::input_format_t::json, true, false);
  return Checker.FResult;
}

TJSON TJSONHelper::Parse(const std::string& AText, size_t AMaxDepth) {
  if (!CheckText(AText, AMaxDepth).Valid)
    return TJSON(TJSON::value_t::discarded);
  return TJSON::parse(AText, nullptr, false);
}

} // namespace OV
