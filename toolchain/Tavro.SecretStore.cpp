#include "Tavro.SecretStore.h"

#include <algorithm>

namespace Tavro {

bool TSecretStore::IsStorable(const std::string& AValue) {
  return !AValue.empty() && AValue.size() <= cMaxValueLength &&
         std::none_of(AValue.begin(), AValue.end(),
                      [](unsigned char C) { return C < 0x20 || C == 0x7F; });
}

} // namespace Tavro
