#include "Tavro.TextTable.h"

#include <algorithm>

namespace Tavro {

std::string TextTable(const std::vector<std::vector<std::string>>& ARows) {
  std::vector<size_t> Widths;
  for (const auto& Row : ARows) {
    Widths.resize(std::max(Widths.size(), Row.size()), 0);
    for (size_t I = 0; I < Row.size(); ++I)
      Widths[I] = std::max(Widths[I], Row[I].size());
  }
  std::string Text;
  for (const auto& Row : ARows) {
    std::string Line;
    for (size_t I = 0; I < Row.size(); ++I) {
      std::string Cell = Row[I];
      if (I + 1 < Row.size())
        Cell.resize(Widths[I] + 2, ' ');
      Line += Cell;
    }
    Text += Line + "\n";
  }
  return Text;
}

} // namespace Tavro
