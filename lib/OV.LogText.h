#pragma once

#include <cstddef>
#include <string>

namespace OV {

// Text made fit for one log line. Whoever reads the log (a terminal, the system's log viewer, the
// messages window) must see one line per entry, whatever a client managed to put into a value.
class TLogText {
public:
  // Bytes of a value from outside (a request member, a header, a path) that a log line keeps.
  static constexpr size_t cMaxValueBytes = 4096;
  // Bytes of one log line: a longer message (the output of a tool that wrote without end, say)
  // is cut there, so that no line of the log costs more.
  static constexpr size_t cMaxLineBytes = 64 * 1024;

  // AText with every C0 and C1 control, DEL, U+2028 and U+2029 written as an escape ("\n", "\r",
  // "\t", "\x1b", "\x7f", "\u0085", "\u2028"), and every byte that is not part of well-formed
  // UTF-8 as "\xNN". The result holds no control character, so escaping it again changes nothing.
  static std::string Escape(const std::string& AText);
  // AText up to cMaxValueBytes (never splitting a UTF-8 sequence), followed by "… (N bytes)"
  // with AText's full size when it is longer.
  static std::string Cut(const std::string& AText);
  // The same with the bound ALimit.
  static std::string Cut(const std::string& AText, size_t ALimit);
};

} // namespace OV
