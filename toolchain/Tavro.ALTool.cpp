#include "Tavro.ALTool.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.KeepAwake.h"
#include "OV.RunProcess.h"
#include "OV.Shutdown.h"
#include "OV.SysUtils.h"
#include "Tavro.ApiKey.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.NotaryOutput.h"
#include "Tavro.Plist.h"
#include "Tavro.ToolRunner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cXcrun = "/usr/bin/xcrun";
constexpr const char* cCodesign = "/usr/bin/codesign";
constexpr const char* cProductsign = "/usr/bin/productsign";
constexpr const char* cDitto = "/usr/bin/ditto";
constexpr const char* cTaskAllowKey = "com.apple.security.get-task-allow";

static_assert(std::string_view(TALTool::cPasswordArgument).starts_with("@env:") &&
              std::string_view(TALTool::cPasswordArgument).substr(5) == TALTool::cPasswordVariable);

std::string Q(const std::string& AValue) {
  return OV::QuoteParam(AValue);
}

bool EndsWith(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Tool output never shows the job's password, whatever ObscurePasswordsInMessages says: that
// switch is about the command lines logged, which name where the password comes from.
std::string ForLog(const std::string& AText, const std::string& ASecret) {
  return TToolRunner::MaskSecret(AText, ASecret);
}

void Log(const std::string& AMsg) {
  TLogger::Log(AMsg, TLogLevel::Normal);
}

TApiKey KeyOf(const TALToolInfo& AInfo) {
  return {AInfo.ApiKeyID, AInfo.ApiIssuerID, AInfo.ApiKeyPath};
}

// The password reaches altool through the environment of its own child only, unless altool reads
// it from the keychain itself. An empty password goes the same way, as an empty variable: the
// command line then never tells whether there is one, and altool never picks up a value of that
// name from our own environment. An API key reaches it as a file of a private folder.
// altool writes its whole report to standard error, success included, so both streams are read.
OV::TRunOptions AltoolOptions(const TALToolInfo& AInfo, OV::TToolTime ATime,
                              const TApiKeyFolder* AKeyFolder = nullptr) {
  OV::TRunOptions Options{.ErrorWithOutput = true, .Deadline = OV::ToolDeadline(ATime)};
  if (AKeyFolder)
    Options.Environment.push_back({TApiKeyFolder::cVariable, AKeyFolder->Path()});
  else if (AInfo.PasswordItem.empty())
    Options.Environment.push_back({TALTool::cPasswordVariable, AInfo.Password});
  return Options;
}

// altool's password argument: where altool reads the password, never the password itself.
std::string AltoolPassword(const TALToolInfo& AInfo) {
  return AInfo.PasswordItem.empty() ? std::string(TALTool::cPasswordArgument)
                                    : "@keychain:" + AInfo.PasswordItem;
}

std::string AltoolApiKey(const TALToolInfo& AInfo) {
  return "--apiKey " + Q(AInfo.ApiKeyID) + " --apiIssuer " + Q(AInfo.ApiIssuerID);
}

int RunAltool(const TALToolInfo& AInfo, const std::string& AParams, std::string& AOutput,
              OV::TToolTime ATime, const TApiKeyFolder* AKeyFolder = nullptr) {
  return TToolRunner::Run(cXcrun, AParams, AOutput, AltoolOptions(AInfo, ATime, AKeyFolder));
}

// The private folder altool reads the job's key from; null with the reason logged and in AOutput
// when the key cannot be used.
std::unique_ptr<TApiKeyFolder> KeyFolderFor(const TALToolInfo& AInfo, std::string& AOutput) {
  auto Folder = TApiKeyFolder::Make(KeyOf(AInfo), AOutput);
  if (!Folder)
    Log(AOutput);
  return Folder;
}

// AText with AReason on a line of its own after it, when there is one.
std::string WithReason(const std::string& AText, const std::string& AReason) {
  return OV::TRunResult{.Output = AText, .Reason = AReason}.OutputWithReason();
}

OV::TRunOptions Within(OV::TToolTime ATime) {
  return {.Deadline = OV::ToolDeadline(ATime)};
}

// Keychain profile names come from the settings or the command line; notarytool gets them quoted.
constexpr size_t cMaxProfileNameLength = 256;

bool IsUsableProfileName(const std::string& AName) {
  return AName.size() <= cMaxProfileNameLength &&
         std::none_of(AName.begin(), AName.end(),
                      [](unsigned char C) { return C < 0x20 || C == 0x7F; });
}

// A value the tool reads without quotes; refused (result -1 with AOutput saying why) unless it is
// a plain token.
bool CheckPlainToken(const std::string& AWhat, const std::string& AValue, std::string& AOutput) {
  if (TToolRunner::IsPlainToken(AValue))
    return true;
  AOutput = "Refused " + AWhat + " \"" + AValue +
            "\": it may only hold letters, digits, \"-\", \"_\" and \".\"";
  return false;
}

// notarytool has no argument that names an environment variable for the password, so without a
// keychain profile its app-specific password stays on its command line; the log masks it. A
// keychain profile holds the Apple ID, the team and the password, so none of them is given then.
std::string NotaryCredentials(const TALToolInfo& AInfo, const std::string& APassword) {
  if (AInfo.UsesApiKey())
    return " --key " + Q(AInfo.ApiKeyPath) + " --key-id " + Q(AInfo.ApiKeyID) + " --issuer " +
           Q(AInfo.ApiIssuerID);
  if (!AInfo.KeychainProfile.empty())
    return " --keychain-profile " + Q(AInfo.KeychainProfile);
  return " --apple-id " + Q(AInfo.AppleID) + " --password " + APassword + " --team-id " +
         Q(AInfo.Provider);
}

std::string NotarySubmitParams(const TALToolInfo& AInfo, const std::string& AFile) {
  return "notarytool submit" + NotaryCredentials(AInfo, Q(AInfo.Password)) + " --no-progress " +
         Q(AFile);
}

std::string NotaryInfoParams(const TALToolInfo& AInfo, const std::string& AUUID) {
  return "notarytool info" + NotaryCredentials(AInfo, Q(AInfo.Password)) + " " + AUUID;
}

std::string NotaryLogParams(const TALToolInfo& AInfo, const std::string& AUUID) {
  return "notarytool log" + NotaryCredentials(AInfo, Q(AInfo.Password)) + " " + AUUID;
}

// The command a user runs to ask about a submission later; the password is left for the user to
// fill in, since the log is no place for it.
std::string CheckLaterCommand(const TALToolInfo& AInfo, bool AHasNotaryTool,
                              const std::string& AUUID) {
  const std::string Password = "<app-specific password>";
  if (AHasNotaryTool)
    return std::string(cXcrun) + " notarytool info" + NotaryCredentials(AInfo, Password) + " " +
           AUUID;
  return std::string(cXcrun) + " altool --notarization-info " + AUUID + " --username " +
         Q(AInfo.AppleID) + " --password " + Password;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string Text;
  for (const std::string& Line : ALines)
    Text += (Text.empty() ? "" : "\n") + Line;
  return Text;
}

// The file is a convenience for the user; failing to write it does not change the verdict.
void KeepStatusCheckLog(const std::string& AOutput) {
  const std::string FileName = TALTool::StatusCheckLogFileName();
  try {
    OV::TFileHelper::WriteAllTextAtomic(FileName, AOutput);
  } catch (const std::exception& E) {
    Log("Cannot write " + FileName + ": " + E.what());
  }
}

} // namespace

void TNotarizationClock::Sleep(int ASeconds) const {
  if (SleepProc)
    SleepProc(ASeconds);
  else
    OV::TShutdownState::SleepFor(std::chrono::seconds(ASeconds));
}

std::chrono::steady_clock::time_point TNotarizationClock::Now() const {
  return NowProc ? NowProc() : std::chrono::steady_clock::now();
}

TALTool::TALTool(TNotarizationClock AClock) : FClock(std::move(AClock)) {}

std::string TALTool::EntitlementsFileName(const std::string& ATarget) {
  return fs::path(ATarget).replace_extension(".entitlements").string();
}

std::string TALTool::ZipFileName(const std::string& ATarget) {
  return fs::path(ATarget).replace_extension(".zip").string();
}

std::string TALTool::SignedPackageName(const std::string& ATarget) {
  const fs::path Target(ATarget);
  return (Target.parent_path() / (Target.stem().string() + "Signed.pkg")).string();
}

std::string TALTool::StatusCheckLogFileName() {
  return OV::TPathHelper::GetAppDocumentsFile(
      "TavroALToolStatusCheck-" + OV::FormatDateTime("dd-mmm-yyyy", OV::Now()) + ".log", "logs");
}
// Parameter strings of the altool calls

std::string TALTool::ListProvidersParams(const TALToolInfo& AInfo) {
  if (AInfo.UsesApiKey())
    return "altool --list-providers --legacy " + AltoolApiKey(AInfo);
  return "altool --list-providers --legacy --username " + Q(AInfo.AppleID) + " --password " +
         AltoolPassword(AInfo);
}

std::string TALTool::UploadAppParams(const TALToolInfo& AInfo) {
  const std::string Credentials = AInfo.UsesApiKey()
                                      ? AltoolApiKey(AInfo)
                                      : "-u " + Q(AInfo.AppleID) + " -p " + AltoolPassword(AInfo);
  std::string Params = "altool --upload-app " + Credentials + " -f " + Q(AInfo.Target) +
                       " --type " + Q(AInfo.AppType);
  if (!AInfo.ExtraOptions.empty())
    Params += " " + AInfo.ExtraOptions;
  return Params;
}

std::string TALTool::NotarizeAppParams(const TALToolInfo& AInfo, const std::string& AFile) {
  return "altool --notarize-app --primary-bundle-id " + Q(AInfo.BundleID) + " --username " +
         Q(AInfo.AppleID) + " --password " + AltoolPassword(AInfo) + " --file " + Q(AFile) +
         " --asc-provider " + AInfo.Provider;
}

std::string TALTool::NotarizationInfoParams(const TALToolInfo& AInfo, const std::string& AUUID) {
  return "altool --notarization-info " + AUUID + " --username " + Q(AInfo.AppleID) +
         " --password " + AltoolPassword(AInfo);
}

int TALTool::GetProviders(const TALToolInfo& AInfo, int AKeyColumn,
                          std::vector<TProvider>& AProviders, std::string& AOutput) {
  std::unique_ptr<TApiKeyFolder> KeyFolder;
  if (AInfo.UsesApiKey() && !(KeyFolder = KeyFolderFor(AInfo, AOutput)))
    return cStepFailed;
  int Result = RunAltool(AInfo, ListProvidersParams(AInfo), AOutput, OV::TToolTime::Minutes,
                         KeyFolder.get());
  if (Result == 0)
    Result =
        TNotaryOutput::ParseProviders(AOutput, AKeyColumn, AProviders) ? 0 : cProvidersNotParsed;
  TToolRunner::CheckFail(Result, "List Providers", AOutput, AInfo.Password);
  return Result;
}

// Upload

int TALTool::UploadApp(const TALToolInfo& AInfo, std::string& AOutput) {
  // The key is checked, and its folder made, before anything runs; the folder goes with this
  // scope, whatever the outcome.
  std::unique_ptr<TApiKeyFolder> KeyFolder;
  if (AInfo.UsesApiKey() && !(KeyFolder = KeyFolderFor(AInfo, AOutput)))
    return cStepFailed;
  const std::string Params = UploadAppParams(AInfo);
  std::string DebugUnreadable;
  const bool DryRun = TDebugConfig::IsDryRun("UploadApp", DebugUnreadable);
  // The file may ask for this upload to be simulated: it is not made for real on a guess.
  if (!DebugUnreadable.empty()) {
    AOutput = DebugUnreadable + "; the upload is not run, since the file may ask to simulate it";
    return cStepFailed;
  }
  TToolRunner::LogCmd(cXcrun, Params);
  if (DryRun) {
    // The text is shown to people and sent to the remote IDE: never with the password.
    AOutput = TToolRunner::MaskSecret("Dry Run - Command: " + std::string(cXcrun) + " " +
                                          TLogger::MaskPasswords(Params),
                                      AInfo.Password);
    return cDryRun;
  }
  // An upload of a large app takes as long as the network needs.
  const OV::TKeepAwake Awake;
  OV::TRunResult Run = OV::TRunProcessSync::Execute(
      cXcrun, Params, AltoolOptions(AInfo, OV::TToolTime::Long, KeyFolder.get()));
  AOutput = Run.Reason.empty() ? std::move(Run.Output) : Run.OutputWithReason();
  int Result = Run.Status;
  // altool may report a failed upload and still exit with 0.
  if (Result == 0 && TNotaryOutput::UploadReportFailed(AOutput))
    Result = 1;
  TToolRunner::CheckFail(Result, "Upload App", AOutput, AInfo.Password);
  // The log keeps the whole report; the caller gets the reason, which the error lines give, and
  // why the tool did not end by itself.
  if (Result != 0)
    if (const std::vector<std::string> Errors = TNotaryOutput::ErrorLines(AOutput); !Errors.empty())
      AOutput = WithReason(JoinLines(Errors), Run.Reason);
  return Result;
}

// Notarization

int TALTool::RemoveTaskAllow(const std::string& ATarget, std::string& AOutput) {
  const std::string FileName = EntitlementsFileName(ATarget);
  // A file that is no property list is left as it is, for codesign to say what is wrong with it.
  const auto Entitlements = TPlistDict::LoadFromFile(FileName);
  if (!Entitlements || !Entitlements->RemoveKey(cTaskAllowKey))
    return 0;
  try {
    OV::TFileHelper::WriteAllTextAtomic(FileName, Entitlements->ToXML());
  } catch (const std::exception& E) {
    AOutput = "Cannot remove " + std::string(cTaskAllowKey) + " from " + FileName + ": " + E.what();
    Log(AOutput);
    return cStepFailed;
  }
  return 0;
}

bool TALTool::DoCheckNotaryTool() {
  std::string Output;
  return OV::TRunProcessSync::Run(cXcrun, "notarytool --help", Output,
                                  Within(OV::TToolTime::Short)) == 0;
}

int TALTool::DoCodesign(const TALToolInfo& AInfo, std::string& AOutput) {
  int Result;
  if (!AInfo.IsPackage()) {
    const std::string Params = "-f -o runtime --timestamp --deep --entitlements " +
                               Q(EntitlementsFileName(AInfo.Target)) + " -s " + Q(AInfo.CertName) +
                               " " + Q(AInfo.Target);
    Result = TToolRunner::Run(cCodesign, Params, AOutput, Within(OV::TToolTime::Minutes));
  } else {
    const std::string Signed = SignedPackageName(AInfo.Target);
    const std::string Params =
        "--sign " + Q(AInfo.CertName) + " " + Q(AInfo.Target) + " " + Q(Signed);
    Result = TToolRunner::Run(cProductsign, Params, AOutput, Within(OV::TToolTime::Minutes));
    if (Result == 0) {
      std::error_code Ec;
      fs::copy_file(Signed, AInfo.Target, fs::copy_options::overwrite_existing, Ec);
      if (!Ec)
        fs::remove(Signed, Ec);
      if (Ec) {
        AOutput = "Cannot replace " + AInfo.Target + " with the signed package " + Signed + ": " +
                  Ec.message();
        Result = cStepFailed;
      }
    }
  }
  TToolRunner::CheckFail(Result, "Signing", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoDitto(const TALToolInfo& AInfo, std::string& AOutput) {
  const std::string Params =
      "-c -k --keepParent " + Q(AInfo.Target) + " " + Q(ZipFileName(AInfo.Target));
  const int Result = TToolRunner::Run(cDitto, Params, AOutput, Within(OV::TToolTime::Minutes));
  TToolRunner::CheckFail(Result, "Ditto", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool, std::string& AOutput) {
  const std::string File =
      EndsWith(AInfo.Target, ".pkg") ? AInfo.Target : ZipFileName(AInfo.Target);
  int Result;
  if (AHasNotaryTool)
    Result = TToolRunner::Run(cXcrun, NotarySubmitParams(AInfo, File), AOutput,
                              Within(OV::TToolTime::Long));
  else if (!CheckPlainToken("provider", AInfo.Provider, AOutput))
    Result = cStepFailed;
  else
    Result = RunAltool(AInfo, NotarizeAppParams(AInfo, File), AOutput, OV::TToolTime::Long);
  TToolRunner::CheckFail(Result, "Notarize", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoRunCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                                const std::string& AUUID, std::string& AOutput) {
  int Result;
  if (!CheckPlainToken("submission identifier", AUUID, AOutput))
    Result = cStepFailed;
  else if (AHasNotaryTool)
    Result = TToolRunner::Run(cXcrun, NotaryInfoParams(AInfo, AUUID), AOutput,
                              Within(OV::TToolTime::Minutes));
  else
    Result =
        RunAltool(AInfo, NotarizationInfoParams(AInfo, AUUID), AOutput, OV::TToolTime::Minutes);
  TToolRunner::CheckFail(Result, "Check notarization", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                             const std::string& AUUID, std::string& AOutput) const {
  using enum TParseNotarizeStatusResult;
  const auto Config = TTavroConfig::GetCurrent();
  const int Interval = std::max(10, Config->NotarizationSleepTime);
  int TimeoutMinutes = Config->NotarizationTimeout < 0 ? 120 : Config->NotarizationTimeout;
  // Ten years and more is no limit in practice, and a larger value would overflow the clock.
  constexpr int cLongestTimeout = 10 * 366 * 24 * 60;
  if (TimeoutMinutes > cLongestTimeout)
    TimeoutMinutes = 0;
  const auto Deadline = FClock.Now() + std::chrono::minutes(TimeoutMinutes);
  TParseNotarizeStatusResult Status = None;
  for (;;) {
    Status = None;
    if (DoRunCheckNotarize(AInfo, AHasNotaryTool, AUUID, AOutput) != 0)
      break;
    if (!AHasNotaryTool && Contains(AOutput, "Package Invalid"))
      KeepStatusCheckLog(AOutput);
    Status = TNotaryOutput::ParseNotarizeStatus(AOutput, AHasNotaryTool, AOutput);
    if (Status != InProgress)
      break;
    if (TimeoutMinutes > 0 && FClock.Now() >= Deadline) {
      Log("Notarization did not finish within " + std::to_string(TimeoutMinutes) +
          " minutes. Submission ID: " + AUUID +
          ". Check it later with: " + CheckLaterCommand(AInfo, AHasNotaryTool, AUUID));
      return cStepFailed;
    }
    Log("Notarization is in progress - sleeping for " + std::to_string(Interval) + " seconds");
    FClock.Sleep(Interval);
  }
  const std::string Secret = AInfo.Password;
  if (Status == Invalid && AHasNotaryTool) {
    Log("Notarization invalid: " + ForLog(AOutput, Secret));
    // The developer log is the only place that says why: the caller gets its lines as well.
    std::vector<std::string> Issues;
    if (DoCheckNotarizeLog(AInfo, AUUID, &Issues) == 0 && !Issues.empty())
      AOutput = JoinLines(Issues);
  } else if (Status == Invalid) {
    Log("Notarization invalid. Please check the logfile url: " + ForLog(AOutput, Secret));
  } else if (Status == Complete) {
    Log("Notarization complete!");
  } else {
    Log("Notarization check ended for an unknown reason. Please check output: " +
        ForLog(AOutput, Secret));
  }
  return Status == Complete ? 0 : cStepFailed;
}

int TALTool::DoCheckNotarizeLog(const TALToolInfo& AInfo, const std::string& AUUID,
                                std::vector<std::string>* ALines) {
  std::string Output;
  int Result;
  if (!CheckPlainToken("submission identifier", AUUID, Output))
    Result = cStepFailed;
  else
    Result = TToolRunner::Run(cXcrun, NotaryLogParams(AInfo, AUUID), Output,
                              Within(OV::TToolTime::Minutes));
  if (Result == 0) {
    Log("Notarization log:");
    for (const std::string& Line : TNotaryOutput::DeveloperLogLines(Output)) {
      Log(ForLog(Line, AInfo.Password));
      if (ALines)
        ALines->push_back(Line);
    }
  }
  TToolRunner::CheckFail(Result, "Check notarization log", Output, AInfo.Password);
  return Result;
}

int TALTool::DoStapleTicket(const TALToolInfo& AInfo, std::string& AOutput) {
  const int Result = TToolRunner::Run(cXcrun, "stapler staple " + Q(AInfo.Target), AOutput,
                                      Within(OV::TToolTime::Minutes));
  if (Result == 0)
    Log("Completed staple");
  TToolRunner::CheckFail(Result, "Staple ticket", AOutput, AInfo.Password);
  return Result;
}

int TALTool::CheckCredentials(const TALToolInfo& AInfo, std::string& AOutput) {
  AOutput.clear();
  if (AInfo.UsesApiKey() && !TApiKeyFile::Check(KeyOf(AInfo), AOutput))
    return cStepFailed;
  if (!IsUsableProfileName(AInfo.KeychainProfile)) {
    AOutput = "Refused keychain profile: a name holds at most " +
              std::to_string(cMaxProfileNameLength) + " characters and no control character";
    return cStepFailed;
  }
  const int Result = TToolRunner::Run(
      cXcrun, "notarytool history" + NotaryCredentials(AInfo, Q(AInfo.Password)), AOutput);
  AOutput = ForLog(AOutput, AInfo.Password);
  return Result;
}

int TALTool::Notarize(const TALToolInfo& AInfo, std::string& AOutput, bool* AAccepted) {
  AOutput.clear();
  if (AAccepted)
    *AAccepted = false;
  if (!IsUsableProfileName(AInfo.KeychainProfile)) {
    AOutput = "Refused keychain profile: a name holds at most " +
              std::to_string(cMaxProfileNameLength) + " characters and no control character";
    Log(AOutput);
    return cStepFailed;
  }
  if (AInfo.UsesApiKey() && !TApiKeyFile::Check(KeyOf(AInfo), AOutput)) {
    Log(AOutput);
    return cStepFailed;
  }
  // The notary service answers after minutes (the polling ends at its bound only): the Mac must
  // not sleep meanwhile.
  const OV::TKeepAwake Awake;
  int Result = RemoveTaskAllow(AInfo.Target, AOutput);
  if (Result != 0)
    return Result;
  const bool NotaryTool = DoCheckNotaryTool();
  FHasNotaryTool = NotaryTool;
  if (!NotaryTool && AInfo.UsesApiKey()) {
    AOutput = "Notarizing with an API key needs notarytool (Xcode 13 or later), which this Mac "
              "does not have";
    Log(AOutput);
    return cStepFailed;
  }
  if (!NotaryTool && !AInfo.KeychainProfile.empty()) {
    AOutput = "The keychain profile \"" + AInfo.KeychainProfile +
              "\" needs notarytool (Xcode 13 or later), which this Mac does not have";
    Log(AOutput);
    return cStepFailed;
  }
  ReachStep(TStep::Signing);
  Result = DoCodesign(AInfo, AOutput);
  // The archive made for the submission is of no use afterwards, whatever the verdict.
  struct TZipRemover {
    std::string FileName;
    ~TZipRemover() {
      std::error_code Ec;
      if (!FileName.empty())
        fs::remove(FileName, Ec);
    }
  } Zip;
  if (Result == 0)
    ReachStep(TStep::Uploading);
  if (Result == 0 && !EndsWith(AInfo.Target, ".pkg")) {
    Result = DoDitto(AInfo, AOutput);
    Zip.FileName = ZipFileName(AInfo.Target);
  }
  if (Result == 0)
    Result = DoNotarize(AInfo, NotaryTool, AOutput);
  if (Result != 0)
    return Result;
  const std::string UUID = TNotaryOutput::ParseUUID(AOutput, NotaryTool);
  if (UUID.empty()) {
    Log("Notarize failed: the notary service gave no submission identifier - " +
        ForLog(AOutput, AInfo.Password));
    return cStepFailed;
  }
  ReachStep(TStep::Waiting);
  Result = DoCheckNotarize(AInfo, NotaryTool, UUID, AOutput);
  if (AAccepted)
    *AAccepted = Result == 0;
  if (Result == 0 && AInfo.StapleTicket) {
    ReachStep(TStep::Stapling);
    Result = DoStapleTicket(AInfo, AOutput);
  }
  return Result;
}

} // namespace Tavro
