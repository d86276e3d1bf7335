#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace OV {

// The JSON DOM used everywhere: member order is part of what peers and files see.
using TJSON = nlohmann::ordered_json;

// What one pass over a JSON text found.
struct TJSONTextCheck {
  bool Valid = false;
  // Containers nest deeper than the limit (the pass stopped there).
  bool TooDeep = false;
  // The first error the parser reported (0 when none): its number, where the token it stopped at
  // ends (in bytes from the start), that token and the parser's message.
  int ErrorId = 0;
  size_t ErrorEnd = 0;
  std::string ErrorToken;
  std::string ErrorMessage;
};

class TJSONHelper {
public:
  // Compact text of AValue: no white space between tokens, ASCII only. In strings ", \ and the
  // controls b t n f r use their short escapes; every other code unit below 32 or above 127 is
  // written as \uXXXX (upper-case UTF-16 code units); the solidus stays as it is.
  static std::string ToJSON(const TJSON& AValue);
  // A JSON string literal (with its quotes) for AText, escaped as ToJSON does.
  static std::string QuoteString(const std::string& AText);
  // Appends that literal to AOut, growing it by exactly the literal's size when it must grow.
  static void AppendQuoted(std::string& AOut, const std::string& AText);
  // Pretty-prints compact JSON text: AIndent spaces per level, lines broken with CR LF.
  static std::string Tidy(const std::string& AText, int AIndent);
  // Containers nested deeper than this are refused by Parse: text from outside must not decide
  // how deep the program recurses.
  static constexpr size_t cMaxDepth = 64;

  // Reads AText through without building a value.
  static TJSONTextCheck CheckText(const std::string& AText, size_t AMaxDepth = cMaxDepth);
  // Parses AText without raising; a discarded (invalid) value when it is not JSON or nests
  // containers deeper than AMaxDepth.
  static TJSON Parse(const std::string& AText, size_t AMaxDepth = cMaxDepth);
};

} // namespace OV
