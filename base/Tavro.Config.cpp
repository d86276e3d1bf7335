#include "Tavro.Config.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.OSDevice.h"
#include "OV.OSMetadata.h"
#include "OV.REST.Json.Helpers.h"
#include "OV.Snapshot.h"
#include "OV.SysUtils.h"
#include "Tavro.Consts.h"
#include "Tavro.Logger.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

namespace Tavro {

using OV::JsonField;
namespace fs = std::filesystem;

namespace {

using TMessages = TConfigMessages;

// Taken by the one writer at a time (loading, Update, ResetCurrent); readers only load the
// snapshot.
std::recursive_mutex WriterLock;
OV::TSnapshot<const TTavroConfig> Current;
// Why options.json could not be read at the last load; while it is not empty nothing is saved.
std::string LoadFailure;
// The last reason a save failed, so that a settings folder that stays read-only is reported once
// rather than on every call; cleared when a save succeeds.
std::string LastSaveFailure;

std::shared_ptr<TTavroConfig> NewWithInitialValues() {
  auto Config = std::make_shared<TTavroConfig>();
  Config->BindAddress = cDefaultBindAddress;
  Config->Port = cDefaultPort;
  Config->ObscurePasswordsInMessages = true;
  Config->ShowMessagesWindowOnNew = true;
  return Config;
}

// The file may hold a password: it is made owner-only as soon as it is seen, not only when the
// service next writes it.
void MakeOwnerOnly(const std::string& AFileName, TMessages& AMessages) {
  constexpr auto cOthers = fs::perms::group_all | fs::perms::others_all;
  std::error_code Ec;
  const fs::file_status Status = fs::status(AFileName, Ec);
  if (Ec || !fs::is_regular_file(Status) || (Status.permissions() & cOthers) == fs::perms::none)
    return;
  fs::permissions(AFileName, cOthers, fs::perm_options::remove, Ec);
  if (Ec)
    AMessages.emplace_back(
        "Settings file " + AFileName +
            " can be read by other users and could not be made owner-only: " + Ec.message(),
        TLogLevel::Error);
  else
    AMessages.emplace_back("Settings file " + AFileName +
                               " could be read by other users; it is now owner-only",
                           TLogLevel::Normal);
}

// Copies the file as it is before the settings are next written over it, so that the user's text
// survives the values that could not be used.
void KeepCopy(const std::string& AFileName, TMessages& AMessages) {
  const std::string Aside = OV::TFileHelper::UnusedName(AFileName, ".corrupt");
  std::string Text;
  if (!OV::TFileHelper::ReadSmallFile(AFileName, Text).IsRead()) {
    AMessages.emplace_back("Settings file " + AFileName +
                               " could not be read again to copy it to " + Aside,
                           TLogLevel::Error);
    return;
  }
  try {
    OV::TFileHelper::WriteAllTextAtomic(Aside, Text, 0600);
    AMessages.emplace_back("A copy of settings file " + AFileName + " as it was is kept as " +
                               Aside,
                           TLogLevel::Normal);
  } catch (const OV::EInOutError& E) {
    AMessages.emplace_back("Settings file " + AFileName + " could not be copied to " + Aside +
                               ": " + E.what(),
                           TLogLevel::Error);
  }
}

// What stands in for settings that are there but unknown: whatever the file holds (an access
// token, a bind address of 127.0.0.1, a list of clients), these let nobody in. The listener stays
// off, and were it switched on it would serve this machine alone with a token no one was told.
std::shared_ptr<TTavroConfig> NewClosed() {
  auto Config = NewWithInitialValues();
  Config->Port = 0;
  Config->BindAddress = "127.0.0.1";
  Config->AllowedClients = {"127.0.0.1", "::1"};
  std::random_device Random;
  std::string Token;
  while (Token.size() < 64)
    Token += "0123456789abcdef"[Random() % 16];
  Config->AccessToken = Token;
  return Config;
}

// Loads options.json; a file that is no JSON object is replaced by the initial values, and one
// that cannot be read by closed settings (LoadFailure tells why).
std::shared_ptr<TTavroConfig> Load(const std::string& AFileName, TMessages& AMessages) {
  MakeOwnerOnly(AFileName, AMessages);
  std::shared_ptr<TTavroConfig> Config;
  if (!TConfigFile::Load(Config, AFileName, "using the initial settings", AMessages)) {
    LoadFailure = AMessages.back().first;
    return NewClosed();
  }
  LoadFailure.clear();
  return Config ? Config : NewWithInitialValues();
}

// A settings folder that cannot be written does not stop the service: it goes on with the values
// in memory.
void SaveOrReport(TTavroConfig& AConfig, TMessages& AMessages) {
  try {
    AConfig.Save();
    LastSaveFailure.clear();
  } catch (const OV::EInOutError& E) {
    if (LastSaveFailure == E.what())
      return;
    LastSaveFailure = E.what();
    AMessages.emplace_back(std::string("The settings could not be saved: ") + E.what() +
                               "; the service goes on with the settings in memory",
                           TLogLevel::Error);
  }
}

bool MentionsProviderKeyColumn(const std::string& AFileName) {
  std::string Text;
  return OV::TFileHelper::ReadSmallFile(AFileName, Text).IsRead() &&
         OV::LowerCase(Text).find("providerkeycolumn") != std::string::npos;
}

} // namespace

std::string TConfigFile::UnreadableFix(const std::string& AFileName,
                                       const OV::TBoundedRead& ARead) {
  if (ARead.NotARegularFile)
    return "Replace it with a regular file that holds the settings, or remove it to start from "
           "the defaults.";
  const std::string User = OV::TOSDevice::GetUsername();
  return "Make it readable by " + (User.empty() ? std::string("this user") : User) +
         " (sudo chown " + (User.empty() ? std::string("$USER") : User) + " '" + AFileName +
         "' && chmod 600 '" + AFileName + "'), or remove it to start from the defaults.";
}

std::string TConfigFile::UnreadableText(const std::string& AFileName,
                                        const OV::TBoundedRead& ARead) {
  return "Settings file " + AFileName + " cannot be read: " + ARead.Reason +
         "; it is left as it is and its settings are not used. Fix: " +
         UnreadableFix(AFileName, ARead);
}

TConfigFile::TReadResult TConfigFile::ReadOrSetAside(const std::string& AFileName,
                                                     const std::string& AFallback,
                                                     const std::function<void()>& ARead,
                                                     TConfigMessages& AMessages) {
  try {
    ARead();
    return TReadResult::Read;
  } catch (const OV::EUnreadableFile& E) {
    AMessages.emplace_back(UnreadableText(AFileName, E.Read), TLogLevel::Error);
    return TReadResult::Unreadable;
  } catch (const OV::EConvertError& E) {
    const std::string Aside = OV::TFileHelper::UnusedName(AFileName, ".corrupt");
    const bool Moved = std::rename(AFileName.c_str(), Aside.c_str()) == 0;
    AMessages.emplace_back(
        "Settings file " + AFileName + " is not a JSON object (" + E.what() + "); " +
            (Moved ? "kept as " + Aside : "it could not be moved to " + Aside) + ", " + AFallback,
        TLogLevel::Error);
    return TReadResult::SetAside;
  }
}

void TConfigFile::ReportWrongTypes(const std::string& AFileName,
                                   const std::vector<std::string>& AWrongTypes,
                                   TConfigMessages& AMessages) {
  for (const auto& Key : AWrongTypes)
    AMessages.emplace_back("Settings file " + AFileName + ": the value of \"" + Key +
                               "\" has the wrong type and is ignored",
                           TLogLevel::Error);
  if (!AWrongTypes.empty())
    KeepCopy(AFileName, AMessages);
}

void TConfigFile::Log(const TConfigMessages& AMessages) {
  for (const auto& [Msg, Level] : AMessages)
    TLogger::Log(Msg, Level);
}

std::string TTavroConfig::GetConfigFileName() const {
  return OV::TPathHelper::GetAppDocumentsFile(cOptionsFileName);
}

const OV::TJsonConfigFields& TTavroConfig::GetFields() const {
  static const OV::TJsonConfigFields Fields{
      JsonField("FAccessToken", &TTavroConfig::AccessToken),
      JsonField("FAllowedClients", &TTavroConfig::AllowedClients),
      JsonField("FAllowedHosts", &TTavroConfig::AllowedHosts),
      JsonField("FApiIssuerID", &TTavroConfig::ApiIssuerID),
      JsonField("FApiKeyID", &TTavroConfig::ApiKeyID),
      JsonField("FApiKeyPath", &TTavroConfig::ApiKeyPath),
      JsonField("FAppleIDDefault", &TTavroConfig::AppleIDDefault),
      JsonField("FAppSpecificPasswordDefault", &TTavroConfig::AppSpecificPasswordDefault),
      JsonField("FBindAddress", &TTavroConfig::BindAddress),
      JsonField("FInstallerAppPaths", &TTavroConfig::InstallerAppPaths),
      JsonField("FInstallerTargetPath", &TTavroConfig::InstallerTargetPath),
      JsonField("FNotarizationAppPath", &TTavroConfig::NotarizationAppPath),
      JsonField("FNotarizationSleepTime", &TTavroConfig::NotarizationSleepTime),
      JsonField("FNotarizationTimeout", &TTavroConfig::NotarizationTimeout),
      JsonField("FNotaryKeychainProfile", &TTavroConfig::NotaryKeychainProfile),
      JsonField("FObscurePasswordsInMessages", &TTavroConfig::ObscurePasswordsInMessages),
      JsonField("FPort", &TTavroConfig::Port),
      JsonField("FProviderDefault", &TTavroConfig::ProviderDefault),
      JsonField("FProviderKeyColumn", &TTavroConfig::ProviderKeyColumn),
      JsonField("FShowDeepDiagnostics", &TTavroConfig::ShowDeepDiagnostics),
      JsonField("FShowMessagesWindowOnNew", &TTavroConfig::ShowMessagesWindowOnNew),
      JsonField("FWebPort", &TTavroConfig::WebPort),
  };
  return Fields;
}

namespace {

std::shared_ptr<const TTavroConfig> Snapshot() {
  return Current.Load();
}

void Publish(std::shared_ptr<const TTavroConfig> AConfig) {
  Current.Store(std::move(AConfig));
}

// The settings as the file gives them, with the values of older versions brought up to date.
std::shared_ptr<TTavroConfig> LoadMigrated(TMessages& AMessages) {
  const std::string FileName = OV::TPathHelper::GetAppDocumentsFile(cOptionsFileName);
  auto Config = Load(FileName, AMessages);
  if (!LoadFailure.empty())
    return Config;
  // A process that only reads uses the brought-up values and leaves the file as it is.
  const bool Write = !OV::TPathHelper::IsReadOnly();
  if (!MentionsProviderKeyColumn(FileName)) {
    Config->ProviderKeyColumn = 3;
    if (Write)
      SaveOrReport(*Config, AMessages);
  }
  if (Config->NotarizationSleepTime < 10) {
    Config->NotarizationSleepTime = Config->NotarizationSleepTime != 0 ? 10 : 30;
    if (Write)
      SaveOrReport(*Config, AMessages);
  }
  return Config;
}

} // namespace

std::shared_ptr<const TTavroConfig> TTavroConfig::GetCurrent() {
  if (auto Config = Snapshot())
    return Config;
  TMessages Messages;
  std::shared_ptr<const TTavroConfig> Config;
  {
    std::lock_guard Guard(WriterLock);
    Config = Snapshot();
    if (!Config) {
      Config = LoadMigrated(Messages);
      Publish(Config);
    }
  }
  // Logged outside the lock: a listener may itself ask for the settings.
  TConfigFile::Log(Messages);
  return Config;
}

namespace {

// A file that could not be read is never written over: a change is told to the caller (or
// logged, once the writer lock is released) and the settings stay as they are.
std::shared_ptr<const TTavroConfig> RefuseChange(std::string* ASaveError, TMessages& AMessages) {
  const std::string Refusal = "The settings are not changed: " + LoadFailure;
  if (ASaveError)
    *ASaveError = Refusal;
  else
    AMessages.emplace_back(Refusal, TLogLevel::Error);
  return Snapshot();
}

} // namespace

std::shared_ptr<const TTavroConfig>
TTavroConfig::Update(const std::function<void(TTavroConfig&)>& AChange, std::string* ASaveError) {
  GetCurrent();
  TMessages Messages;
  std::shared_ptr<const TTavroConfig> Updated;
  {
    std::lock_guard Guard(WriterLock);
    if (!LoadFailure.empty())
      Updated = RefuseChange(ASaveError, Messages);
  }
  if (Updated) {
    TConfigFile::Log(Messages);
    return Updated;
  }
  {
    std::lock_guard Guard(WriterLock);
    auto Changed = std::make_shared<TTavroConfig>(*Snapshot());
    AChange(*Changed);
    if (ASaveError) {
      try {
        Changed->Save();
        LastSaveFailure.clear();
      } catch (const OV::EInOutError& E) {
        *ASaveError = E.what();
        return Snapshot();
      }
    } else {
      SaveOrReport(*Changed, Messages);
    }
    Publish(Changed);
    Updated = std::move(Changed);
  }
  TConfigFile::Log(Messages);
  return Updated;
}

void TTavroConfig::ResetCurrent() {
  std::lock_guard Guard(WriterLock);
  Publish(nullptr);
  LastSaveFailure.clear();
  LoadFailure.clear();
}

std::string TTavroConfig::GetLoadFailure() {
  GetCurrent();
  std::lock_guard Guard(WriterLock);
  return LoadFailure;
}

std::string TTavroConfig::GetAppVersion() {
  std::string Version = "Tavro " + OV::TOSDevice::GetPackageVersion();
  std::string Prerelease;
  if (OV::TOSMetadata::GetValue("Prerelease", Prerelease) && !Prerelease.empty())
    Version += " (Beta " + Prerelease + ")";
  return Version;
}

std::string TDebugConfig::GetFileName() {
  return OV::TPathHelper::GetAppDocumentsFile(cDebugFileName);
}

OV::TBoundedRead TDebugConfig::ReadDryRunMethods(std::vector<std::string>& AMethods) {
  AMethods.clear();
  std::string Text;
  // Read on every upload: a FIFO or a device in its place must not hold the upload up.
  OV::TBoundedRead Read = OV::TFileHelper::ReadSmallFile(GetFileName(), Text);
  if (!Read.IsRead())
    return Read;
  const OV::TJSON Value = OV::TJSONHelper::Parse(Text);
  if (!Value.is_object())
    return Read;
  const auto DryRun = Value.find("DryRun");
  if (DryRun == Value.end() || !DryRun->is_array())
    return Read;
  for (const auto& Item : *DryRun)
    if (Item.is_string())
      AMethods.push_back(Item.get<std::string>());
  return Read;
}

std::vector<std::string> TDebugConfig::GetDryRunMethods() {
  std::vector<std::string> Methods;
  ReadDryRunMethods(Methods);
  return Methods;
}

bool TDebugConfig::IsDryRun(const std::string& AName) {
  std::string Unreadable;
  return IsDryRun(AName, Unreadable);
}

bool TDebugConfig::IsDryRun(const std::string& AName, std::string& AUnreadable) {
  std::vector<std::string> Methods;
  const OV::TBoundedRead Read = ReadDryRunMethods(Methods);
  AUnreadable.clear();
  if (Read.IsUnreadable()) {
    AUnreadable = TConfigFile::UnreadableText(GetFileName(), Read);
    TLogger::Log(AUnreadable, TLogLevel::Error);
    return false;
  }
  for (const auto& Method : Methods)
    if (OV::SameText(Method, AName))
      return true;
  return false;
}

std::string TDebugConfig::CheckReadable() {
  std::string Unreadable;
  IsDryRun("", Unreadable);
  return Unreadable;
}

std::vector<std::string> TConfigFile::UnreadableAtStart() {
  std::vector<std::string> Lines;
  for (std::string Line : {TTavroConfig::GetLoadFailure(), TDebugConfig::CheckReadable()})
    if (!Line.empty())
      Lines.push_back(std::move(Line));
  return Lines;
}

} // namespace Tavro
