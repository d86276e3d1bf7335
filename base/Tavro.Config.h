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
// user's text, and a file with values of the wrong type is copied there as it was. A file that is
// there but cannot be read (no permission, a FIFO, a device, a folder, too large) is left exactly
// as it is: its settings are unknown, and whoever asked for them must not go on as if it had none.
class TConfigFile {
public:
  // Reads AFileName into a new T. AObject stays empty when the file is missing, empty, blank or
  // null, and when it is not a JSON object; AFallback says in the log what is used instead then.
  // Answers false when the file cannot be read at all (logged as an error with the reason and
  // the fix); AObject is empty then too, and nothing may be saved over the file.
  template <class T>
  static bool Load(std::shared_ptr<T>& AObject, const std::string& AFileName,
                   const std::string& AFallback, TConfigMessages& AMessages) {
    std::vector<std::string> WrongTypes;
    const TReadResult Result = ReadOrSetAside(
        AFileName, AFallback,
        [&] { OV::TRESTJsonHelper::FileToObject(AObject, AFileName, &WrongTypes); }, AMessages);
    if (Result != TReadResult::Read)
      AObject.reset();
    if (Result == TReadResult::Unreadable)
      return false;
    ReportWrongTypes(AFileName, WrongTypes, AMessages);
    return true;
  }
  static void Log(const TConfigMessages& AMessages);
  // The error line for a settings file that cannot be read: the file, why, and what to do.
  static std::string UnreadableText(const std::string& AFileName, const OV::TBoundedRead& ARead);
  // What to do about it, as one sentence.
  static std::string UnreadableFix(const std::string& AFileName, const OV::TBoundedRead& ARead);
  // The error lines (each already logged) of the settings files a start of the service needs
  // that cannot be read: options.json (which this loads) and debug.json. Empty when the service
  // may start.
  static std::vector<std::string> UnreadableAtStart();

private:
  enum class TReadResult { Read, SetAside, Unreadable };
  // Runs ARead; when it raises EConvertError the file is moved aside (SetAside), when it raises
  // EUnreadableFile it is left alone (Unreadable).
  static TReadResult ReadOrSetAside(const std::string& AFileName, const std::string& AFallback,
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
  // file: a folder that cannot be written is logged and the service goes on with the settings in
  // memory. A file that is there but cannot be read is logged as an error (see GetLoadFailure)
  // and gives closed settings instead of the initial ones: no listener, this machine only, a
  // token nobody knows; they are never saved over the file.
  static std::shared_ptr<const TTavroConfig> GetCurrent();
  // Why options.json could not be read when the settings were loaded; empty when it could be (or
  // was not there). A program that serves stops when it is not empty.
  static std::string GetLoadFailure();
  // The one way to change the settings: AChange edits a copy of the current snapshot, which is
  // saved to options.json and then becomes the current one. Changes are made one at a time;
  // AChange must not itself ask for a change. Answers the new snapshot. A failed save is logged
  // and the change kept in memory; with ASaveError given, it is told there instead and the
  // settings stay as they were. While options.json could not be read nothing is changed or saved
  // (the reason is told in ASaveError, or logged).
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
  // The "DryRun" names; empty when the file is missing, not JSON, or cannot be read.
  static std::vector<std::string> GetDryRunMethods();
  static bool IsDryRun(const std::string& AName);
  // As IsDryRun, but a debug.json that is there and cannot be read is told in AUnreadable (the
  // error line, also logged) rather than taken for one that simulates nothing.
  static bool IsDryRun(const std::string& AName, std::string& AUnreadable);
  // The error line (logged) when debug.json is there and cannot be read; empty otherwise.
  static std::string CheckReadable();

private:
  static OV::TBoundedRead ReadDryRunMethods(std::vector<std::string>& AMethods);
};

} // namespace Tavro
