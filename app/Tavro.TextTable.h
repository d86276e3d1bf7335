#pragma once

// The tables the sub-commands print on a terminal.
#include <string>
#include <vector>

namespace Tavro {

// Columns as wide as their longest cell, two spaces apart; the last column is not padded. One
// line per row, each ended by a newline.
std::string TextTable(const std::vector<std::vector<std::string>>& ARows);

} // namespace Tavro
