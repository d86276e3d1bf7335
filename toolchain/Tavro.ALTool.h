#pragma once

#include "Tavro.API.h"
#include "Tavro.ToolRunner.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Tavro {

// The clock and the wait of the polling between status queries; tests give their own so that
// polling runs without waiting. An empty function stands for the steady clock or the real sleep,
// which ends early when the program shuts down.
struct TNotarizationClock {
  std::function<void(int ASeconds)> SleepProc{};
  // Tells when polling has waited longer than the notarizationTimeout setting.
  std::function<std::chrono::steady_clock::time_point()> NowProc{};

  void Sleep(int ASeconds) const;
  std::chrono::steady_clock::time_point Now() const;
};

// Apple's distribution tools: the providers of an Apple ID, App Store uploads and the
// notarization pipeline (clean entitlements, sign, zip, submit, poll, staple). Every operation
// blocks the calling thread for the whole job, waits between status queries included. Only the
// waiting needs an instance, which holds the clock; every other operation is static.
//
// Results: 0 success, a positive value the failing tool's exit status, cStepFailed for a failed
// step of the pipeline itself, cProvidersNotParsed for a provider listing that could not be read,
// cDryRun for an upload that debug.json asks to simulate (cStepFailed when debug.json is there
// and cannot be read).
class TALTool {
public:
  // The parts of a notarization, as Notarize reaches them.
  enum class TStep { Signing, Uploading, Waiting, Stapling };

  static constexpr int cStepFailed = -1;
  static constexpr int cProvidersNotParsed = 999;
  static constexpr int cDryRun = TToolRunner::cDryRun;

  // altool reads the password from the environment variable that its password argument names
  // ("@env:NAME"), so that the password never stands on a command line, where every local user
  // can read it in the process list. The variable is set for each altool child only.
  static constexpr const char* cPasswordVariable = "TAVRO_ALTOOL_PASSWORD";
  static constexpr const char* cPasswordArgument = "@env:TAVRO_ALTOOL_PASSWORD";

  TALTool() = default;
  explicit TALTool(TNotarizationClock AClock);

  // AKeyColumn picks the column copied into each KeyValue: 0 Name, 1 ShortName, 2 PublicID,
  // 3 WWDRTeamID; any other value leaves it empty.
  static int GetProviders(const TALToolInfo& AInfo, int AKeyColumn,
                          std::vector<TProvider>& AProviders, std::string& AOutput);
  static int UploadApp(const TALToolInfo& AInfo, std::string& AOutput);
  // AAccepted, when given, tells whether the notary service accepted the submission, so that a
  // failure after it (stapling) can be told from a refused notarization.
  int Notarize(const TALToolInfo& AInfo, std::string& AOutput, bool* AAccepted = nullptr);

  // Asks the notary service for the past submissions with AInfo's credentials ("notarytool
  // history"): 0 when it answers, the tool's status otherwise, -1 for an API key that cannot be
  // used. AOutput holds the tool's output (the password masked) or what is wrong with the key.
  static int CheckCredentials(const TALToolInfo& AInfo, std::string& AOutput);
  // Called as Notarize reaches each of its steps, on the thread that runs it.
  void SetOnStep(std::function<void(TStep)> AProc) { FOnStep = std::move(AProc); }

  // Whether the last Notarize of this instance found notarytool (and so used it rather than the
  // older altool).
  bool HasNotaryTool() const { return FHasNotaryTool; }

  // The steps of the pipeline, each usable on its own. Those that depend on the tool family take
  // it as an argument, so that one run never mixes the two families.

  // The parameter strings of the altool calls (after "/usr/bin/xcrun"); each names the password
  // by cPasswordArgument (or "@keychain:<item>" for AInfo.PasswordItem) instead of holding it,
  // or gives the API key's ID and issuer when AInfo has a key.
  static std::string ListProvidersParams(const TALToolInfo& AInfo);
  static std::string UploadAppParams(const TALToolInfo& AInfo);
  static std::string NotarizeAppParams(const TALToolInfo& AInfo, const std::string& AFile);
  static std::string NotarizationInfoParams(const TALToolInfo& AInfo, const std::string& AUUID);

  // Removes the get-task-allow entitlement from the entitlements file beside the target, which
  // is then written as an XML property list in the standard layout. A missing file, one that is
  // no property list and one without the key stay as they are and are no error; -1 with a message
  // when the file cannot be written.
  static int RemoveTaskAllow(const std::string& ATarget, std::string& AOutput);
  static bool DoCheckNotaryTool();
  static int DoCodesign(const TALToolInfo& AInfo, std::string& AOutput);
  static int DoDitto(const TALToolInfo& AInfo, std::string& AOutput);
  static int DoNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool, std::string& AOutput);
  // Polls until the notary service decides, or until the notarizationTimeout setting has passed
  // (then -1, with the identifier and the command that asks later in the log); 0 only when it
  // accepted the submission. AOutput holds the last status output, or the notary's log address
  // when it gave one.
  int DoCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool, const std::string& AUUID,
                      std::string& AOutput) const;
  static int DoRunCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                                const std::string& AUUID, std::string& AOutput);
  // ALines, when given, receives the lines logged from the developer log.
  static int DoCheckNotarizeLog(const TALToolInfo& AInfo, const std::string& AUUID,
                                std::vector<std::string>* ALines = nullptr);
  static int DoStapleTicket(const TALToolInfo& AInfo, std::string& AOutput);

  // Files the pipeline works with, beside the target.
  static std::string EntitlementsFileName(const std::string& ATarget);
  static std::string ZipFileName(const std::string& ATarget);
  static std::string SignedPackageName(const std::string& ATarget);
  // Where a "Package Invalid" status output is kept: a file per day in the documents' "logs".
  static std::string StatusCheckLogFileName();

private:
  TNotarizationClock FClock;
  bool FHasNotaryTool = false;
  std::function<void(TStep)> FOnStep;

  void ReachStep(TStep AStep) const {
    if (FOnStep)
      FOnStep(AStep);
  }
};

} // namespace Tavro
