#pragma once

#include "Tavro.API.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Tavro {

enum class TParseNotarizeStatusResult { None, InProgress, Invalid, Complete, Unknown };

// Apple's distribution tools: the providers of an Apple ID, App Store uploads and the
// notarization pipeline (clean entitlements, sign, zip, submit, poll, staple). Every operation
// blocks the calling thread for the whole job, waits between status queries included.
//
// Results: 0 success, a positive value the failing tool's exit status, cStepFailed for a failed
// step of the pipeline itself, cProvidersNotParsed for a provider listing that could not be read,
// cDryRun for an upload that debug.json asks to simulate.
class TALTool {
public:
  static constexpr int cStepFailed = -1;
  static constexpr int cProvidersNotParsed = 999;
  static constexpr int cDryRun = static_cast<int>(0x80000001u);

  // altool reads the password from the environment variable that its password argument names
  // ("@env:NAME"), so that the password never stands on a command line, where every local user
  // can read it in the process list. The variable is set for each altool child only.
  static constexpr const char* cPasswordVariable = "TAVRO_ALTOOL_PASSWORD";
  static constexpr const char* cPasswordArgument = "@env:TAVRO_ALTOOL_PASSWORD";

  // AKeyColumn picks the column copied into each KeyValue: 0 Name, 1 ShortName, 2 PublicID,
  // 3 WWDRTeamID; any other value leaves it empty.
  static int GetProviders(const TALToolInfo& AInfo, int AKeyColumn,
                          std::vector<TProvider>& AProviders, std::string& AOutput);
  static int UploadApp(const TALToolInfo& AInfo, std::string& AOutput);
  // AAccepted, when given, tells whether the notary service accepted the submission, so that a
  // failure after it (stapling) can be told from a refused notarization.
  static int Notarize(const TALToolInfo& AInfo, std::string& AOutput, bool* AAccepted = nullptr);

  // Whether the last Notarize found notarytool (and so used it rather than the older altool).
  static bool HasNotaryTool();

  // The wait between status queries; tests replace it so that polling runs without waiting. An
  // empty function restores the real sleep.
  using TSleepProc = std::function<void(int ASeconds)>;
  static void SetSleepProc(TSleepProc AProc);
  // The clock that tells when polling has waited longer than the notarizationTimeout setting;
  // tests replace it together with the wait. An empty function restores the steady clock.
  using TClockProc = std::function<std::chrono::steady_clock::time_point()>;
  static void SetClockProc(TClockProc AProc);

  // The error lines of an altool report, without their time stamps: "ERROR: …" lines, "*** Error"
  // lines of older Xcode and the lines that continue them (an "Error Domain=…" block).
  static std::vector<std::string> ErrorLines(const std::string& AOutput);
  // Whether altool's upload report says the upload failed, which it may do while exiting with
  // 0: the "UPLOAD SUCCEEDED" banner decides for success even beside an error line; without it,
  // an "UPLOAD FAILED" banner or an error line means failure.
  static bool UploadReportFailed(const std::string& AOutput);

  // The steps of the pipeline, each usable on its own. Those that depend on the tool family take
  // it as an argument, so that one run never mixes the two families.

  // The parameter strings of the altool calls (after "/usr/bin/xcrun"); each names the password
  // by cPasswordArgument instead of holding it.
  static std::string ListProvidersParams(const TALToolInfo& AInfo);
  static std::string UploadAppParams(const TALToolInfo& AInfo);
  static std::string NotarizeAppParams(const TALToolInfo& AInfo, const std::string& AFile);
  static std::string NotarizationInfoParams(const TALToolInfo& AInfo, const std::string& AUUID);

  // Rows of the table that "altool --list-providers" prints; false when there is no table with a
  // separator line of four dash groups.
  static bool ParseProviders(const std::string& AOutput, int AKeyColumn,
                             std::vector<TProvider>& AProviders);
  // Removes the get-task-allow entitlement from the entitlements file beside the target, which
  // is then written as an XML property list in the standard layout. A missing file, one that is
  // no property list and one without the key stay as they are and are no error; -1 with a message
  // when the file cannot be written.
  static int RemoveTaskAllow(const std::string& ATarget, std::string& AOutput);
  static bool DoCheckNotaryTool();
  static int DoCodesign(const TALToolInfo& AInfo, std::string& AOutput);
  static int DoDitto(const TALToolInfo& AInfo, std::string& AOutput);
  static int DoNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool, std::string& AOutput);
  // The submission identifier in the output of a submission; empty when there is none.
  static std::string ParseUUID(const std::string& AOutput, bool AHasNotaryTool);
  // Polls until the notary service decides, or until the notarizationTimeout setting has passed
  // (then -1, with the identifier and the command that asks later in the log); 0 only when it
  // accepted the submission. AOutput holds the last status output, or the notary's log address
  // when it gave one.
  static int DoCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                             const std::string& AUUID, std::string& AOutput);
  static int DoRunCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                                const std::string& AUUID, std::string& AOutput);
  static TParseNotarizeStatusResult ParseNotarizeStatus(const std::string& AOutput,
                                                        bool AHasNotaryTool, std::string& ALogURL);
  // ALines, when given, receives the lines logged from the developer log.
  static int DoCheckNotarizeLog(const TALToolInfo& AInfo, const std::string& AUUID,
                                std::vector<std::string>* ALines = nullptr);
  // One line per issue of notarytool's developer log ("<severity>: <path>: <message>"); a log
  // without issues gives its status summary and code; any other text stands as it is.
  static std::vector<std::string> DeveloperLogLines(const std::string& AText);
  static int DoStapleTicket(const TALToolInfo& AInfo, std::string& AOutput);
  // Logs "<step> failed with exit code: <code> - <output>" unless the code is 0 or cDryRun;
  // ASecret is masked in the output.
  static void CheckFail(int ACode, const std::string& AStep, const std::string& AOutput,
                        const std::string& ASecret);

  // Files the pipeline works with, beside the target.
  static std::string EntitlementsFileName(const std::string& ATarget);
  static std::string ZipFileName(const std::string& ATarget);
  static std::string SignedPackageName(const std::string& ATarget);
  // Where a "Package Invalid" status output is kept: a file per day in the documents' "logs".
  static std::string StatusCheckLogFileName();

  // AText with every occurrence of ASecret replaced by the nineteen asterisks of a masked
  // password; an empty secret changes nothing.
  static std::string MaskSecret(const std::string& AText, const std::string& ASecret);
  // Values placed on a command line without quotes may hold only letters, digits, "-", "_"
  // and ".", so that they can never add or change an argument.
  static bool IsPlainToken(const std::string& AValue);
};

} // namespace Tavro
