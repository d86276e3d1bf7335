#include "Tavro.ALTool.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "OV.RunProcess.h"
#include "OV.Shutdown.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>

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

std::atomic<bool> FHasNotaryTool = false;

std::mutex SleepLock;
TALTool::TSleepProc SleepProc;
TALTool::TClockProc ClockProc;

std::chrono::steady_clock::time_point ClockNow() {
  TALTool::TClockProc Proc;
  {
    std::lock_guard Guard(SleepLock);
    Proc = ClockProc;
  }
  return Proc ? Proc() : std::chrono::steady_clock::now();
}

void Sleep(int ASeconds) {
  TALTool::TSleepProc Proc;
  {
    std::lock_guard Guard(SleepLock);
    Proc = SleepProc;
  }
  if (Proc)
    Proc(ASeconds);
  else
    OV::TShutdownState::SleepFor(std::chrono::seconds(ASeconds));
}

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

// Pieces between the separators, empty ones kept ("a  b" gives "a", "", "b").
std::vector<std::string> SplitAt(const std::string& AText, char ASeparator) {
  std::vector<std::string> Pieces;
  size_t Start = 0;
  for (size_t At; (At = AText.find(ASeparator, Start)) != std::string::npos; Start = At + 1)
    Pieces.push_back(AText.substr(Start, At - Start));
  Pieces.push_back(AText.substr(Start));
  return Pieces;
}

// At most two pieces: up to the first colon outside double quotes, and from there up to the next
// one; the quotes stay in the pieces.
std::vector<std::string> SplitAtColonQuoted(const std::string& AText) {
  std::vector<std::string> Pieces(1);
  bool Quoted = false;
  for (const char C : AText) {
    if (C == '"')
      Quoted = !Quoted;
    if (C == ':' && !Quoted) {
      if (Pieces.size() == 2)
        break;
      Pieces.emplace_back();
      continue;
    }
    Pieces.back() += C;
  }
  return Pieces;
}

int StrToIntDef(const std::string& AText, int ADefault) {
  try {
    size_t Used = 0;
    const long long Value = std::stoll(AText, &Used);
    if (Used != AText.size() || Value < INT32_MIN || Value > INT32_MAX)
      return ADefault;
    return static_cast<int>(Value);
  } catch (const std::exception&) {
    return ADefault;
  }
}

// Passwords never reach a log line, whatever ObscurePasswordsInMessages says: an options.json
// written without that key turns it off, and the jobs here always carry a password.
std::string ForLog(const std::string& AText, const std::string& ASecret) {
  return TALTool::MaskSecret(AText, ASecret);
}

void LogCmd(const std::string& ACmd, const std::string& AParams) {
  TLogger::LogCmd(ACmd, TLogger::MaskPasswords(AParams));
}

void Log(const std::string& AMsg) {
  TLogger::Log(AMsg, TLogLevel::Normal);
}

int RunLogged(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
              const OV::TRunOptions& AOptions = {}) {
  LogCmd(ACmd, AParams);
  return OV::TRunProcessSync::Run(ACmd, AParams, AOutput, AOptions);
}

// The password reaches altool through the environment of its own child only. An empty password
// goes the same way, as an empty variable: the command line then never tells whether there is
// one, and altool never picks up a value of that name from our own environment.
// altool writes its whole report to standard error, success included, so both streams are read.
OV::TRunOptions AltoolOptions(const TALToolInfo& AInfo) {
  return {.Environment = {{TALTool::cPasswordVariable, AInfo.Password}}, .ErrorWithOutput = true};
}

int RunAltool(const TALToolInfo& AInfo, const std::string& AParams, std::string& AOutput) {
  return RunLogged(cXcrun, AParams, AOutput, AltoolOptions(AInfo));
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
  if (TALTool::IsPlainToken(AValue))
    return true;
  AOutput = "Refused " + AWhat + " \"" + AValue +
            "\": it may only hold letters, digits, \"-\", \"_\" and \".\"";
  return false;
}

// Column positions and lengths count characters, not bytes: provider names need not be ASCII.
std::vector<size_t> CharacterOffsets(const std::string& AText) {
  std::vector<size_t> Offsets;
  for (size_t I = 0; I < AText.size(); ++I)
    if ((static_cast<unsigned char>(AText[I]) & 0xC0) != 0x80)
      Offsets.push_back(I);
  Offsets.push_back(AText.size());
  return Offsets;
}

size_t CharacterCount(const std::string& AText) {
  return CharacterOffsets(AText).size() - 1;
}

std::string CopyCharacters(const std::string& AText, size_t AStart, size_t ALength) {
  const std::vector<size_t> Offsets = CharacterOffsets(AText);
  const size_t Count = Offsets.size() - 1;
  if (AStart >= Count)
    return "";
  const size_t End = std::min(Count, AStart + ALength);
  return AText.substr(Offsets[AStart], Offsets[End] - Offsets[AStart]);
}

struct TColumn {
  size_t Start = 0;
  size_t Length = 0;
};

// notarytool has no argument that names an environment variable for the password, so without a
// keychain profile its app-specific password stays on its command line; the log masks it. A
// keychain profile holds the Apple ID, the team and the password, so none of them is given then.
std::string NotaryCredentials(const TALToolInfo& AInfo, const std::string& APassword) {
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

// altool begins its lines with a time stamp: older versions the way NSLog does
// ("2020-12-11 22:21:59.940 altool[5787:96428] "), newer ones followed by a level
// ("2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] …").
const std::regex& LogPrefix() {
  static const std::regex Prefix(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? +([^ \[]+\[[0-9A-Fa-fx:]+\] )?)");
  return Prefix;
}

bool HasLogPrefix(const std::string& ALine) {
  return std::regex_search(ALine, LogPrefix(), std::regex_constants::match_continuous);
}

std::string WithoutLogPrefix(const std::string& ALine) {
  return std::regex_replace(ALine, LogPrefix(), "", std::regex_constants::format_first_only);
}

bool IsErrorLine(const std::string& AText) {
  return AText.rfind("ERROR:", 0) == 0 || Contains(AText, "*** Error");
}

// The banner lines between rows of "=" ("UPLOAD SUCCEEDED with no errors", "UPLOAD FAILED with
// 1 error, 0 warnings, 0 messages").
bool HasBanner(const std::string& AOutput, const std::string& ABanner) {
  for (const std::string& Line : OV::SplitLines(AOutput))
    if (OV::Trim(WithoutLogPrefix(Line)).rfind(ABanner, 0) == 0)
      return true;
  return false;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string Text;
  for (const std::string& Line : ALines)
    Text += (Text.empty() ? "" : "\n") + Line;
  return Text;
}

bool IsRuleLine(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of('=') == std::string::npos;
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

bool TALTool::HasNotaryTool() {
  return FHasNotaryTool;
}

void TALTool::SetSleepProc(TSleepProc AProc) {
  std::lock_guard Guard(SleepLock);
  SleepProc = std::move(AProc);
}

void TALTool::SetClockProc(TClockProc AProc) {
  std::lock_guard Guard(SleepLock);
  ClockProc = std::move(AProc);
}

std::vector<std::string> TALTool::ErrorLines(const std::string& AOutput) {
  std::vector<std::string> Lines;
  bool InError = false;
  for (const std::string& Line : OV::SplitLines(AOutput)) {
    const std::string Text = OV::Trim(WithoutLogPrefix(Line));
    if (IsErrorLine(Text)) {
      Lines.push_back(Text);
      InError = true;
    } else if (InError && !HasLogPrefix(Line) && !Text.empty() && !IsRuleLine(Text)) {
      // The lines of an error's details block, which carry no time stamp of their own.
      Lines.push_back(Line);
    } else {
      InError = false;
    }
  }
  return Lines;
}

bool TALTool::UploadReportFailed(const std::string& AOutput) {
  if (HasBanner(AOutput, "UPLOAD SUCCEEDED"))
    return false;
  return HasBanner(AOutput, "UPLOAD FAILED") || !ErrorLines(AOutput).empty();
}

std::string TALTool::MaskSecret(const std::string& AText, const std::string& ASecret) {
  if (ASecret.empty())
    return AText;
  std::string Text = AText;
  const std::string Mask = cPasswordMask;
  for (size_t At = Text.find(ASecret); At != std::string::npos;
       At = Text.find(ASecret, At + Mask.size()))
    Text.replace(At, ASecret.size(), Mask);
  return Text;
}

bool TALTool::IsPlainToken(const std::string& AValue) {
  return std::all_of(AValue.begin(), AValue.end(), [](unsigned char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_' || C == '.';
  });
}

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

void TALTool::CheckFail(int ACode, const std::string& AStep, const std::string& AOutput,
                        const std::string& ASecret) {
  if (ACode == 0 || ACode == cDryRun)
    return;
  Log(AStep + " failed with exit code: " + std::to_string(ACode) + " - " +
      ForLog(AOutput, ASecret));
}

// Parameter strings of the altool calls

std::string TALTool::ListProvidersParams(const TALToolInfo& AInfo) {
  return "altool --list-providers --legacy --username " + Q(AInfo.AppleID) + " --password " +
         cPasswordArgument;
}

std::string TALTool::UploadAppParams(const TALToolInfo& AInfo) {
  std::string Params = "altool --upload-app -u " + Q(AInfo.AppleID) + " -p " + cPasswordArgument +
                       " -f " + Q(AInfo.Target) + " --type " + Q(AInfo.AppType);
  if (!AInfo.ExtraOptions.empty())
    Params += " " + AInfo.ExtraOptions;
  return Params;
}

std::string TALTool::NotarizeAppParams(const TALToolInfo& AInfo, const std::string& AFile) {
  return "altool --notarize-app --primary-bundle-id " + Q(AInfo.BundleID) + " --username " +
         Q(AInfo.AppleID) + " --password " + cPasswordArgument + " --file " + Q(AFile) +
         " --asc-provider " + AInfo.Provider;
}

std::string TALTool::NotarizationInfoParams(const TALToolInfo& AInfo, const std::string& AUUID) {
  return "altool --notarization-info " + AUUID + " --username " + Q(AInfo.AppleID) +
         " --password " + cPasswordArgument;
}

// Providers

bool TALTool::ParseProviders(const std::string& AOutput, int AKeyColumn,
                             std::vector<TProvider>& AProviders) {
  std::vector<std::string> Lines = OV::SplitLines(AOutput);
  // With standard error read as well, log lines may come before the table: it starts at the first
  // line followed by a separator line.
  size_t Header = 0;
  while (Header + 1 < Lines.size() && Lines[Header + 1].rfind("---", 0) != 0)
    ++Header;
  Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(Header));
  if (Lines.size() <= 2 || Lines[1].rfind("---", 0) != 0)
    return false;
  const std::vector<std::string> Groups = SplitAt(Lines[1], ' ');
  // The table has four columns; fewer dash groups mean a layout this reader does not know.
  if (Groups.size() < 4)
    return false;
  TColumn Columns[4];
  size_t Position = 0;
  for (size_t K = 0; K < 4; ++K) {
    Columns[K] = {Position, CharacterCount(Groups[K])};
    Position += Columns[K].Length + 1;
  }
  for (size_t I = 2; I < Lines.size(); ++I) {
    const std::string& Line = Lines[I];
    if (OV::Trim(Line).empty())
      continue;
    auto Field = [&](int AColumn) {
      return OV::Trim(CopyCharacters(Line, Columns[AColumn].Start, Columns[AColumn].Length));
    };
    TProvider Provider;
    Provider.Name = Field(0);
    Provider.ShortName = Field(1);
    Provider.PublicID = Field(2);
    Provider.WWDRTeamID = Field(3);
    switch (AKeyColumn) {
    case 0:
      Provider.KeyValue = Provider.Name;
      break;
    case 1:
      Provider.KeyValue = Provider.ShortName;
      break;
    case 2:
      Provider.KeyValue = Provider.PublicID;
      break;
    case 3:
      Provider.KeyValue = Provider.WWDRTeamID;
      break;
    default:
      break;
    }
    AProviders.push_back(std::move(Provider));
  }
  return true;
}

int TALTool::GetProviders(const TALToolInfo& AInfo, int AKeyColumn,
                          std::vector<TProvider>& AProviders, std::string& AOutput) {
  int Result = RunAltool(AInfo, ListProvidersParams(AInfo), AOutput);
  if (Result == 0)
    Result = ParseProviders(AOutput, AKeyColumn, AProviders) ? 0 : cProvidersNotParsed;
  CheckFail(Result, "List Providers", AOutput, AInfo.Password);
  return Result;
}

// Upload

int TALTool::UploadApp(const TALToolInfo& AInfo, std::string& AOutput) {
  const std::string Params = UploadAppParams(AInfo);
  LogCmd(cXcrun, Params);
  if (TDebugConfig::IsDryRun("UploadApp")) {
    // The text is shown to people and sent to the remote IDE: never with the password.
    AOutput = MaskSecret("Dry Run - Command: " + std::string(cXcrun) + " " +
                             TLogger::MaskPasswords(Params),
                         AInfo.Password);
    return cDryRun;
  }
  int Result = OV::TRunProcessSync::Run(cXcrun, Params, AOutput, AltoolOptions(AInfo));
  // altool may report a failed upload and still exit with 0.
  if (Result == 0 && UploadReportFailed(AOutput))
    Result = 1;
  CheckFail(Result, "Upload App", AOutput, AInfo.Password);
  // The log keeps the whole report; the caller gets the reason, which the error lines give.
  if (Result != 0)
    if (const std::vector<std::string> Errors = ErrorLines(AOutput); !Errors.empty())
      AOutput = JoinLines(Errors);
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
  return OV::TRunProcessSync::Run(cXcrun, "notarytool --help", Output) == 0;
}

int TALTool::DoCodesign(const TALToolInfo& AInfo, std::string& AOutput) {
  int Result;
  if (!AInfo.IsPackage()) {
    const std::string Params = "-f -o runtime --timestamp --deep --entitlements " +
                               Q(EntitlementsFileName(AInfo.Target)) + " -s " + Q(AInfo.CertName) +
                               " " + Q(AInfo.Target);
    Result = RunLogged(cCodesign, Params, AOutput);
  } else {
    const std::string Signed = SignedPackageName(AInfo.Target);
    const std::string Params =
        "--sign " + Q(AInfo.CertName) + " " + Q(AInfo.Target) + " " + Q(Signed);
    Result = RunLogged(cProductsign, Params, AOutput);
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
  CheckFail(Result, "Signing", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoDitto(const TALToolInfo& AInfo, std::string& AOutput) {
  const std::string Params =
      "-c -k --keepParent " + Q(AInfo.Target) + " " + Q(ZipFileName(AInfo.Target));
  const int Result = RunLogged(cDitto, Params, AOutput);
  CheckFail(Result, "Ditto", AOutput, AInfo.Password);
  return Result;
}

int TALTool::DoNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool, std::string& AOutput) {
  const std::string File =
      EndsWith(AInfo.Target, ".pkg") ? AInfo.Target : ZipFileName(AInfo.Target);
  int Result;
  if (AHasNotaryTool)
    Result = RunLogged(cXcrun, NotarySubmitParams(AInfo, File), AOutput);
  else if (!CheckPlainToken("provider", AInfo.Provider, AOutput))
    Result = cStepFailed;
  else
    Result = RunAltool(AInfo, NotarizeAppParams(AInfo, File), AOutput);
  CheckFail(Result, "Notarize", AOutput, AInfo.Password);
  return Result;
}

std::string TALTool::ParseUUID(const std::string& AOutput, bool AHasNotaryTool) {
  for (const std::string& Line : SplitAt(AOutput, '\n')) {
    const std::string Trimmed = OV::Trim(Line);
    const bool Matches =
        Contains(Line, "RequestUUID =") || (AHasNotaryTool && Trimmed.rfind("id: ", 0) == 0);
    if (!Matches)
      continue;
    const std::vector<std::string> Pieces = SplitAt(Trimmed, ' ');
    const size_t Index = AHasNotaryTool ? 1 : 2;
    // A line too short to hold the identifier is passed over; the first one long enough decides,
    // even when its piece is empty (two blanks in a row).
    if (Pieces.size() > Index)
      return Pieces[Index];
  }
  return "";
}

int TALTool::DoRunCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                                const std::string& AUUID, std::string& AOutput) {
  int Result;
  if (!CheckPlainToken("submission identifier", AUUID, AOutput))
    Result = cStepFailed;
  else if (AHasNotaryTool)
    Result = RunLogged(cXcrun, NotaryInfoParams(AInfo, AUUID), AOutput);
  else
    Result = RunAltool(AInfo, NotarizationInfoParams(AInfo, AUUID), AOutput);
  CheckFail(Result, "Check notarization", AOutput, AInfo.Password);
  return Result;
}

TParseNotarizeStatusResult TALTool::ParseNotarizeStatus(const std::string& AOutput,
                                                        bool AHasNotaryTool, std::string& ALogURL) {
  using enum TParseNotarizeStatusResult;
  // The output is read whole before ALogURL, which may be the caller's output variable, changes.
  const std::vector<std::string> Lines = SplitAt(AOutput, '\n');
  if (!AHasNotaryTool && Contains(AOutput, "Package Invalid"))
    KeepStatusCheckLog(AOutput);
  TParseNotarizeStatusResult Status = Unknown;
  for (const std::string& Line : Lines) {
    const std::string Lower = OV::LowerCase(Line);
    if (Contains(Lower, "status:")) {
      const std::vector<std::string> Pieces = SplitAtColonQuoted(OV::Trim(Lower));
      if (Pieces.size() < 2)
        continue;
      const std::string Value = OV::Trim(Pieces[1]);
      if (Value == "in progress")
        Status = InProgress;
      else if (Value == "success" || Value == "accepted")
        Status = Complete;
      else if (Value == "invalid" || Value == "rejected")
        Status = Invalid;
    } else if (!AHasNotaryTool && Contains(Line, "Status Code:")) {
      const size_t Colon = Line.find("Status Code:") + std::string("Status Code:").size();
      if (StrToIntDef(OV::Trim(Line.substr(Colon)), -1) == 2)
        Status = Invalid;
    } else if (!AHasNotaryTool && Contains(Line, "LogFileURL:")) {
      ALogURL = OV::Trim(Line.substr(Line.find(':') + 1));
    }
  }
  return Status;
}

int TALTool::DoCheckNotarize(const TALToolInfo& AInfo, bool AHasNotaryTool,
                             const std::string& AUUID, std::string& AOutput) {
  using enum TParseNotarizeStatusResult;
  const auto Config = TTavroConfig::GetCurrent();
  const int Interval = std::max(10, Config->NotarizationSleepTime);
  int TimeoutMinutes = Config->NotarizationTimeout < 0 ? 120 : Config->NotarizationTimeout;
  // Ten years and more is no limit in practice, and a larger value would overflow the clock.
  constexpr int cLongestTimeout = 10 * 366 * 24 * 60;
  if (TimeoutMinutes > cLongestTimeout)
    TimeoutMinutes = 0;
  const auto Deadline = ClockNow() + std::chrono::minutes(TimeoutMinutes);
  TParseNotarizeStatusResult Status = None;
  for (;;) {
    Status = None;
    if (DoRunCheckNotarize(AInfo, AHasNotaryTool, AUUID, AOutput) != 0)
      break;
    Status = ParseNotarizeStatus(AOutput, AHasNotaryTool, AOutput);
    if (Status != InProgress)
      break;
    if (TimeoutMinutes > 0 && ClockNow() >= Deadline) {
      Log("Notarization did not finish within " + std::to_string(TimeoutMinutes) +
          " minutes. Submission ID: " + AUUID +
          ". Check it later with: " + CheckLaterCommand(AInfo, AHasNotaryTool, AUUID));
      return cStepFailed;
    }
    Log("Notarization is in progress - sleeping for " + std::to_string(Interval) + " seconds");
    Sleep(Interval);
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

std::vector<std::string> TALTool::DeveloperLogLines(const std::string& AText) {
  const OV::TJSON Log = OV::TJSONHelper::Parse(AText);
  if (!Log.is_object() || !Log.contains("issues"))
    return {AText};
  if (!Log["issues"].is_array() || Log["issues"].empty()) {
    // A submission refused as a whole (a team not set up for notarization) has no issues; the
    // summary says why.
    if (!Log.contains("statusSummary") || !Log["statusSummary"].is_string())
      return {AText};
    std::string Line = Log["statusSummary"].get<std::string>();
    if (Log.contains("statusCode") && !Log["statusCode"].is_null())
      Line += " (status code " + Log["statusCode"].dump() + ")";
    return {Line};
  }
  auto Member = [](const OV::TJSON& AIssue, const char* AName) -> std::string {
    if (!AIssue.is_object() || !AIssue.contains(AName) || AIssue[AName].is_null())
      return "";
    const OV::TJSON& Value = AIssue[AName];
    return Value.is_string() ? Value.get<std::string>() : Value.dump();
  };
  std::vector<std::string> Lines;
  for (const OV::TJSON& Issue : Log["issues"]) {
    std::string Line = Member(Issue, "severity");
    for (const char* Name : {"path", "message"}) {
      const std::string Value = Member(Issue, Name);
      if (!Value.empty())
        Line += (Line.empty() ? "" : ": ") + Value;
    }
    Lines.push_back(Line);
  }
  return Lines;
}

int TALTool::DoCheckNotarizeLog(const TALToolInfo& AInfo, const std::string& AUUID,
                                std::vector<std::string>* ALines) {
  std::string Output;
  int Result;
  if (!CheckPlainToken("submission identifier", AUUID, Output))
    Result = cStepFailed;
  else
    Result = RunLogged(cXcrun, NotaryLogParams(AInfo, AUUID), Output);
  if (Result == 0) {
    Log("Notarization log:");
    for (const std::string& Line : DeveloperLogLines(Output)) {
      Log(ForLog(Line, AInfo.Password));
      if (ALines)
        ALines->push_back(Line);
    }
  }
  CheckFail(Result, "Check notarization log", Output, AInfo.Password);
  return Result;
}

int TALTool::DoStapleTicket(const TALToolInfo& AInfo, std::string& AOutput) {
  const int Result = RunLogged(cXcrun, "stapler staple " + Q(AInfo.Target), AOutput);
  if (Result == 0)
    Log("Completed staple");
  CheckFail(Result, "Staple ticket", AOutput, AInfo.Password);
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
  int Result = RemoveTaskAllow(AInfo.Target, AOutput);
  if (Result != 0)
    return Result;
  const bool NotaryTool = DoCheckNotaryTool();
  FHasNotaryTool = NotaryTool;
  if (!NotaryTool && !AInfo.KeychainProfile.empty()) {
    AOutput = "The keychain profile \"" + AInfo.KeychainProfile +
              "\" needs notarytool (Xcode 13 or later), which this Mac does not have";
    Log(AOutput);
    return cStepFailed;
  }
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
  if (Result == 0 && !EndsWith(AInfo.Target, ".pkg")) {
    Result = DoDitto(AInfo, AOutput);
    Zip.FileName = ZipFileName(AInfo.Target);
  }
  if (Result == 0)
    Result = DoNotarize(AInfo, NotaryTool, AOutput);
  if (Result != 0)
    return Result;
  const std::string UUID = ParseUUID(AOutput, NotaryTool);
  if (UUID.empty()) {
    Log("Notarize failed: the notary service gave no submission identifier - " +
        ForLog(AOutput, AInfo.Password));
    return cStepFailed;
  }
  Result = DoCheckNotarize(AInfo, NotaryTool, UUID, AOutput);
  if (AAccepted)
    *AAccepted = Result == 0;
  if (Result == 0 && AInfo.StapleTicket)
    Result = DoStapleTicket(AInfo, AOutput);
  return Result;
}

} // namespace Tavro
