#pragma once

#include "OV.JsonConfig.h"
#include "OV.REST.Json.Helpers.h"
#include "Tavro.Interfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tavro {

// Lines for the application log gathered while a settings file is read, logged once the reading
// is done (a listener may itself ask for the settings).
using TConfigMessages = std::vector<std::pair<std::string, TLogLevel>>;

// How every settings file of the documents folder is read: a file that is not a JSON object is
// moved aside as <name>.corrupt (then .corrupt.1, ...) so that the next save cannot destroy the
// user's text, and a file with values of the wrong type is copied there as it was.
class TConfigFile {
public:
  // Reads AFileName into a new T. AObject stays empty when the file is missing, empty, blank or
  // null, and when it is not a JSON object; AFallback says in the log what is used instead then.
  template <class T>
  static void Load(std::shared_ptr<T>& AObject, const std::string& AFileName,
                   const std::string& AFallback, TConfigMessages& AMessages) {
    std::vector<std::string> WrongTypes;
    const bool Read = ReadOrSetAside(
        AFileName, AFallback,
        [&] { OV::TRESTJsonHelper::FileToObject(AObject, AFileName, &WrongTypes); }, AMessages);
    if (!Read)
      AObject.reset();
    ReportWrongTypes(AFileName, WrongTypes, AMessages);
  }
  static void Log(const TConfigMessages& AMessages);

private:
  // Runs ARead; when it raises EConvertError the file is moved aside and false is answered.
  static bool ReadOrSetAside(const std::string& AFileName, const std::string& AFallback,
                             const std::function<void()>& ARead, TConfigMessages& AMessages);
  static void ReportWrongTypes(const std::string& AFileName,
                               const std::vector<std::string>& AWrongTypes,
                               TConfigMessages& AMessages);
};

// The user's settings, kept in options.json in the documents folder.
class TTavroConfig : public OV::TJsonConfig {
public:
  // When not empty, every request but GET /ping has to carry it as a bearer token.
  std::string AccessToken;
  // Address ranges ("192.168.1.0/24", "10.0.0.5", "fd00::/8") of the clients served; empty
  // serves everyone. This machine is always served.
  std::vector<std::string> AllowedClients;
  // Host names a request may name besides this machine's own names, "localhost" and IP addresses;
  // "*" allows any. Other names are refused: a web page whose name is made to lead here reads
  // nothing.
  std::vector<std::string> AllowedHosts;
  // An App Store Connect API key to notarize and upload with instead of an Apple ID: its key ID,
  // its issuer ID and the path of its .p8 file. All three empty: no key.
  std::string ApiIssuerID;
  std::string ApiKeyID;
  std::string ApiKeyPath;
  std::string AppleIDDefault;
  // Kept here only where no secret store can be reached (a host without a Secret Service):
  // elsewhere it moves into the keychain at start, and this stays empty.
  std::string AppSpecificPasswordDefault;
  // The address the listener binds: "0.0.0.0" (every IPv4 address), "::" (IPv6 too) or one
  // address of the machine; empty stands for "0.0.0.0".
  std::string BindAddress;
  std::vector<std::string> InstallerAppPaths;
  std::string InstallerTargetPath;
  std::string NotarizationAppPath;
  int NotarizationSleepTime = 0;
  // Minutes a notarization may wait for the notary service's verdict; 0 waits without limit.
  int NotarizationTimeout = 120;
  // A notarytool keychain profile to notarize with instead of the Apple ID and password; empty
  // uses the Apple ID and password.
  std::string NotaryKeychainProfile;
  // True unless the file says false: a file written by hand without this member must not put
  // passwords into the log.
  bool ObscurePasswordsInMessages = true;
  int Port = 0;
  std::string ProviderDefault;
  int ProviderKeyColumn = 0;
  bool ShowDeepDiagnostics = false;
  bool ShowMessagesWindowOnNew = false;
  int WebPort = 0;

  std::string GetConfigFileName() const override;
  const OV::TJsonConfigFields& GetFields() const override;

  // The process-wide settings as an immutable snapshot that any thread may keep and read; loaded
  // (and brought up to date from older versions) on first call. Never raises for the settings
  // file: one that cannot be read, or a folder that cannot be written, is logged and the service
  // goes on with the settings in memory.
  static std::shared_ptr<const TTavroConfig> GetCurrent();
  // The one way to change the settings: AChange edits a copy of the current snapshot, which is
  // saved to options.json and then becomes the current one. Changes are made one at a time;
  // AChange must not itself ask for a change. Answers the new snapshot. A failed save is logged
  // and the change kept in memory; with ASaveError given, it is told there instead and the
  // settings stay as they were.
  static std::shared_ptr<const TTavroConfig>
  Update(const std::function<void(TTavroConfig&)>& AChange, std::string* ASaveError = nullptr);
  // Forgets the loaded settings so that the next GetCurrent reads the file again (tests).
  static void ResetCurrent();
  // "Tavro <version>", with " (Beta <n>)" for a prerelease build.
  static std::string GetAppVersion();
};

// debug.json: names of operations to simulate instead of run.
class TDebugConfig {
public:
  static std::string GetFileName();
  static std::vector<std::string> GetDryRunMethods();
  static bool IsDryRun(const std::string& AName);
};

} // namespace Tavro
