#include "Tavro.Consts.Text.h"

namespace Tavro {

std::string FormatText(const std::string& AFormat, std::initializer_list<std::string> AValues) {
  std::string Result;
  size_t From = 0;
  for (const std::string& Value : AValues) {
    const size_t At = AFormat.find("%s", From);
    if (At == std::string::npos)
      break;
    Result.append(AFormat, From, At - From).append(Value);
    From = At + 2;
  }
  return Result.append(AFormat, From);
}

} // namespace Tavro
