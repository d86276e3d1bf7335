#pragma once

#include <string>

namespace Tavro {

// The platform's store of secrets, for the app-specific password of an Apple ID: the login
// keychain on a Mac (through /usr/bin/security), the Secret Service elsewhere (through
// secret-tool of libsecret). Items belong to the service "Tavro", one per Apple ID as the account.
// The secret reaches the tool on its standard input only, never on a command line.
class TSecretStore {
public:
  static constexpr const char* cService = "Tavro";
  // Accounts and secrets are single lines of at most this many bytes.
  static constexpr size_t cMaxValueLength = 1024;

  enum class TLookup { Found, NotFound, Unreachable };

  // The store's name in messages ("the login keychain").
  static std::string Name();
  // What to do when the store cannot be reached.
  static std::string Fix();
  // Keeps ASecret for AAccount, replacing what was kept; false with AProblem when the store
  // cannot be reached or refused it.
  static bool Store(const std::string& AAccount, const std::string& ASecret, std::string& AProblem);
  static TLookup Lookup(const std::string& AAccount, std::string& ASecret, std::string& AProblem);
  // Removes the item of AAccount; true also when there was none.
  static bool Forget(const std::string& AAccount, std::string& AProblem);
  // How altool names the item of this store in its password argument ("@keychain:Tavro"); empty
  // where altool cannot read the store itself and is given the password.
  static std::string AltoolPasswordItem();

  // Whether a value can be handed to the store's tool: one line, no control characters, not
  // too long.
  static bool IsStorable(const std::string& AValue);

  // For the platform companions. True, with AProblem, when AValue cannot be handed to the store.
  static bool Refuses(const std::string& AValue, std::string& AProblem);
  // Why a store was not kept: ATool's output, or its exit status when it said nothing.
  static std::string NotKept(const std::string& ATool, int AStatus, const std::string& AOutput);
};

} // namespace Tavro
