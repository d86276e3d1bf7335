#include "Tavro.Credentials.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.RunProcess.h"
#include "Tavro.Logger.h"
#include "Tavro.SecretStore.h"

namespace Tavro {

TApiKey TCredentials::ApiKeyOf(const TTavroConfig& AConfig) {
  return {AConfig.ApiKeyID, AConfig.ApiIssuerID, AConfig.ApiKeyPath};
}

std::string TCredentials::DefaultPassword(const TTavroConfig& AConfig, std::string* AItem) {
  if (AItem)
    AItem->clear();
  if (!AConfig.AppSpecificPasswordDefault.empty())
    return AConfig.AppSpecificPasswordDefault;
  if (!TSecretStore::IsStorable(AConfig.AppleIDDefault))
    return "";
  std::string Password, Problem;
  if (TSecretStore::Lookup(AConfig.AppleIDDefault, Password, Problem) !=
      TSecretStore::TLookup::Found)
    return "";
  if (AItem)
    *AItem = TSecretStore::AltoolPasswordItem();
  return Password;
}

void TCredentials::FillDefaultPassword(const TTavroConfig& AConfig, TALToolInfo& AInfo) {
  if (!AInfo.Password.empty())
    return;
  std::string Item;
  AInfo.Password = DefaultPassword(AConfig, &Item);
  // The keychain item belongs to the default Apple ID: altool reads it only for that account.
  AInfo.PasswordItem = AInfo.AppleID == AConfig.AppleIDDefault ? Item : "";
}

void TCredentials::UseApiKey(const TApiKey& AKey, TALToolInfo& AInfo) {
  AInfo.ApiKeyID = AKey.KeyID;
  AInfo.ApiIssuerID = AKey.IssuerID;
  AInfo.ApiKeyPath = AKey.Path;
}

bool TCredentials::StoreDefaultPassword(const std::string& AAppleID, const std::string& APassword,
                                        std::string& ANote, std::string& AProblem) {
  ANote.clear();
  if (!TSecretStore::IsStorable(AAppleID) || !TSecretStore::IsStorable(APassword)) {
    AProblem = "The Apple ID and the password are single lines of at most " +
               std::to_string(TSecretStore::cMaxValueLength) +
               " characters without control characters";
    return false;
  }
  std::string StoreProblem;
  const bool Stored = TSecretStore::Store(AAppleID, APassword, StoreProblem);
  if (!Stored)
    ANote = "No secret store could keep the password (" + StoreProblem +
            "), so it stays in options.json; to keep it in " + TSecretStore::Name() + ": " +
            TSecretStore::Fix();
  std::string SaveError;
  TTavroConfig::Update(
      [&](TTavroConfig& AConfig) {
        AConfig.AppleIDDefault = AAppleID;
        AConfig.AppSpecificPasswordDefault = Stored ? "" : APassword;
      },
      &SaveError);
  if (!SaveError.empty()) {
    AProblem = "The settings could not be saved: " + SaveError;
    return false;
  }
  return true;
}

bool TCredentials::ForgetDefaultPassword(const std::string& AAppleID, std::string& AProblem) {
  bool Forgotten = true;
  if (TSecretStore::IsStorable(AAppleID))
    Forgotten = TSecretStore::Forget(AAppleID, AProblem);
  std::string SaveError;
  if (!TTavroConfig::GetCurrent()->AppSpecificPasswordDefault.empty())
    TTavroConfig::Update([](TTavroConfig& AConfig) { AConfig.AppSpecificPasswordDefault.clear(); },
                         &SaveError);
  if (!SaveError.empty()) {
    AProblem = "The settings could not be saved: " + SaveError;
    return false;
  }
  return Forgotten;
}

void TCredentials::MigrateDefaultPassword() {
  const auto Config = TTavroConfig::GetCurrent();
  if (Config->AppSpecificPasswordDefault.empty() || OV::TPathHelper::IsReadOnly() ||
      !TSecretStore::IsStorable(Config->AppleIDDefault) ||
      !TSecretStore::IsStorable(Config->AppSpecificPasswordDefault))
    return;
  std::string Problem;
  // Without a store the file keeps the password, as before; the doctor tells how to get one.
  if (!TSecretStore::Store(Config->AppleIDDefault, Config->AppSpecificPasswordDefault, Problem))
    return;
  std::string SaveError;
  TTavroConfig::Update([](TTavroConfig& AChanged) { AChanged.AppSpecificPasswordDefault.clear(); },
                       &SaveError);
  if (SaveError.empty())
    TLogger::Log("The app-specific password of " + Config->AppleIDDefault +
                 " was moved from options.json into " + TSecretStore::Name());
  else
    TLogger::Log("The app-specific password of " + Config->AppleIDDefault + " was copied into " +
                     TSecretStore::Name() +
                     ", but options.json could not be saved without it: " + SaveError,
                 TLogLevel::Error);
}

std::string TCredentials::Verdict(int AResult, const std::string& AOutput) {
  if (AResult == 0)
    return "valid";
  if (AOutput.find("401") != std::string::npos)
    return "refused (401)";
  const std::vector<std::string> Lines = OV::SplitLines(AOutput);
  for (auto It = Lines.rbegin(); It != Lines.rend(); ++It)
    if (It->find_first_not_of(" \t") != std::string::npos)
      return *It;
  return "notarytool ended with exit code " + std::to_string(AResult);
}

TCredentials::TKind TCredentials::KindOf(const TTavroConfig& AConfig) {
  if (ApiKeyOf(AConfig).IsGiven())
    return TKind::ApiKey;
  if (!AConfig.NotaryKeychainProfile.empty())
    return TKind::KeychainProfile;
  return TKind::AppleID;
}

const char* TCredentials::KindName(TKind AKind) {
  switch (AKind) {
  case TKind::ApiKey:
    return "API key";
  case TKind::KeychainProfile:
    return "keychain profile";
  case TKind::AppleID:
    break;
  }
  return "Apple ID and password";
}

TALToolInfo TCredentials::ConfiguredJob(const TTavroConfig& AConfig) {
  TALToolInfo Job;
  switch (KindOf(AConfig)) {
  case TKind::ApiKey:
    UseApiKey(ApiKeyOf(AConfig), Job);
    break;
  case TKind::KeychainProfile:
    Job.KeychainProfile = AConfig.NotaryKeychainProfile;
    break;
  case TKind::AppleID:
    Job.AppleID = AConfig.AppleIDDefault;
    Job.Provider = AConfig.ProviderDefault;
    FillDefaultPassword(AConfig, Job);
    break;
  }
  return Job;
}

} // namespace Tavro
