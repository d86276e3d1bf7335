#include "Tavro.SecretStore.h"

#include <algorithm>
#include <cctype>

namespace Tavro {

bool TSecretStore::IsStorable(const std::string& AValue) {
  return !AValue.empty() && AValue.size() <= cMaxValueLength &&
         std::none_of(AValue.begin(), AValue.end(),
                      [](unsigned char C) { return C < 0x20 || C == 0x7F; });
}

bool TSecretStore::Refuses(const std::string& AValue, std::string& AProblem) {
  if (IsStorable(AValue))
    return false;
  AProblem = "Only a single line of at most " + std::to_string(cMaxValueLength) +
             " characters without control characters can be kept in " + Name();
  return true;
}

std::string TSecretStore::NotKept(const std::string& ATool, int AStatus,
                                  const std::string& AOutput) {
  std::string Store = Name();
  if (!Store.empty())
    Store[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Store[0])));
  return Store + " did not keep the password: " +
         (AOutput.empty() ? ATool + " ended with " + std::to_string(AStatus) : AOutput);
}

} // namespace Tavro
