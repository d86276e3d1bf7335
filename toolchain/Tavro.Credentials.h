#pragma once

#include "Tavro.API.h"
#include "Tavro.ApiKey.h"
#include "Tavro.Config.h"

#include <string>
#include <vector>

namespace Tavro {

// Where the credentials of the notary service and App Store Connect come from: an API key of the
// settings, the keychain profile of notarytool, or the default Apple ID with its app-specific
// password, which is kept in the platform's secret store (options.json only where there is none).
class TCredentials {
public:
  enum class TKind { AppleID, KeychainProfile, ApiKey };

  // The API key of the settings; none when all three settings are empty.
  static TApiKey ApiKeyOf(const TTavroConfig& AConfig);
  // The default password of the settings' Apple ID: the one options.json still holds, else the
  // secret store's. AItem, when given, receives the keychain item altool can read it from
  // itself (empty when it came from the file, or on a platform where altool cannot).
  static std::string DefaultPassword(const TTavroConfig& AConfig, std::string* AItem = nullptr);
  // Sets AInfo's password from the defaults when it has none (and the keychain item when its
  // Apple ID is the default one).
  static void FillDefaultPassword(const TTavroConfig& AConfig, TALToolInfo& AInfo);
  static void UseApiKey(const TApiKey& AKey, TALToolInfo& AInfo);

  // Keeps APassword for AAppleID in the secret store and blanks options.json's copy; where no
  // store can be reached it stays in options.json, and ANote says so. False with AProblem when
  // nothing could keep it.
  static bool StoreDefaultPassword(const std::string& AAppleID, const std::string& APassword,
                                   std::string& ANote, std::string& AProblem);
  // Removes the password of AAppleID from the store and from options.json.
  static bool ForgetDefaultPassword(const std::string& AAppleID, std::string& AProblem);
  // At start: a password options.json still holds moves into the store, with one log line; the
  // file keeps it when no store can be reached. Other members of the file stay as they are.
  static void MigrateDefaultPassword();

  // "valid", "refused (401)" or the tool's reason, from a "notarytool history" run.
  static std::string Verdict(int AResult, const std::string& AOutput);

  // Which kind the settings name: an API key when any of its settings is given, else the
  // keychain profile when set, else the Apple ID.
  static TKind KindOf(const TTavroConfig& AConfig);
  static const char* KindName(TKind AKind);
  // A job with the credentials of the settings (the password looked up), for a check.
  static TALToolInfo ConfiguredJob(const TTavroConfig& AConfig);
};

} // namespace Tavro
