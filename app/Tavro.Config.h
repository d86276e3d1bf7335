#pragma once

#include "OV.JsonConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace Tavro {

// The user's settings, kept in options.json in the documents folder.
class TTavroConfig : public OV::TJsonConfig {
public:
  std::string AppleIDDefault;
  std::string AppSpecificPasswordDefault;
  std::vector<std::string> InstallerAppPaths;
  std::string InstallerTargetPath;
  std::string NotarizationAppPath;
  int NotarizationSleepTime = 0;
  bool ObscurePasswordsInMessages = false;
  int Port = 0;
  std::string ProviderDefault;
  int ProviderKeyColumn = 0;
  bool ShowDeepDiagnostics = false;
  bool ShowMessagesWindowOnNew = false;
  int WebPort = 0;

  std::string GetConfigFileName() const override;
  const OV::TJsonConfigFields& GetFields() const override;

  // The process-wide settings, loaded on first call; every call also applies the migrations.
  // Never raises for the settings file: one that cannot be read, or a folder that cannot be
  // written, is logged and the service goes on with the settings in memory.
  static std::shared_ptr<TTavroConfig> GetCurrent();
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
