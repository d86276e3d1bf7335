#pragma once

#include <string>

namespace Tolka {

struct TLocaleInfo {
  std::string LanguageCode;
};

class TLocale {
public:
  // The language of the user's current locale ("fr" for fr_FR.UTF-8), or of the one the
  // application set as its default.
  static TLocaleInfo GetInfo();
};

} // namespace Tolka
