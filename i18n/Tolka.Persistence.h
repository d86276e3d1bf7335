#pragma once

#include "Tolka.Types.h"

#include <string>

namespace Tolka {

class TTolkaHelper {
public:
  // Loads the table carried by the program under AName ("tolka" when empty); a missing resource
  // changes nothing.
  static void LoadFromResource(TTolka& ATolka, const std::string& AName = "");
  // Appends the texts of a JSON table; text that is not JSON changes nothing, entries of the
  // wrong shape become empty items.
  static void FromJSON(TTolka& ATolka, const std::string& AText);
};

} // namespace Tolka
