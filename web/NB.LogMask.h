#pragma once

#include "OV.LogText.h"

#include <cstddef>
#include <string>

namespace NB {

// What the router may write about a request body: logs are read by more people than the ones
// who sent the request, and a body can be large.
class TLogMask {
public:
  // A member whose name holds one of these words, in any letter case, is logged masked.
  static constexpr const char* cSecretWords[] = {"password", "secret", "token"};
  static constexpr const char* cMask = "*******************";
  // Bytes of a body or a member value that are logged; the rest is summed up.
  static constexpr size_t cMaxLoggedBytes = OV::TLogText::cMaxValueBytes;

  // ABody fit for the log: when it is JSON, every secret member's value masked and every long
  // string value cut; the whole text cut after cMaxLoggedBytes.
  static std::string Body(const std::string& ABody);
  // AText up to cMaxLoggedBytes (never splitting a UTF-8 sequence), followed by
  // "… (N bytes)" with AText's full size when it is longer.
  static std::string Cut(const std::string& AText);
  static bool IsSecretName(const std::string& AName);
};

} // namespace NB
