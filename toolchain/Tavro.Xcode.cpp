#include "Tavro.Xcode.h"

#include "OV.LogText.h"
#include "OV.MobileDevice.h"
#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Consts.h"
#include "Tavro.Logger.h"
#include "Tavro.SystemHelper.h"
#include "Tavro.XcodeStamp.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cXcodeSelect = "/usr/bin/xcode-select";
constexpr const char* cXcodeBuild = "/usr/bin/xcodebuild";
constexpr const char* cXcrun = "/usr/bin/xcrun";
constexpr const char* cInstallationURLMarker = "installationURL: ";
// Tested in this order: "iPhoneOS" is not a prefix of "iPhoneSimulator", but keeping the
// longer names first leaves no doubt.
constexpr const char* cSDKPlatforms[] = {"MacOSX", "iPhoneSimulator", "iPhoneOS"};

bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Only line feeds and spaces: xcode-select ends its answer with a line feed.
std::string TrimLineFeedsAndSpaces(const std::string& AText) {
  const auto First = AText.find_first_not_of("\n ");
  if (First == std::string::npos)
    return "";
  return AText.substr(First, AText.find_last_not_of("\n ") - First + 1);
}

// Every piece between separators, empty ones included.
std::vector<std::string> SplitText(const std::string& AText, const std::string& ASeparator) {
  std::vector<std::string> Pieces;
  size_t Start = 0;
  for (size_t At; (At = AText.find(ASeparator, Start)) != std::string::npos;
       Start = At + ASeparator.size())
    Pieces.push_back(AText.substr(Start, At - Start));
  Pieces.push_back(AText.substr(Start));
  return Pieces;
}

size_t CountOf(const std::string& AText, char ACharacter) {
  return static_cast<size_t>(std::count(AText.begin(), AText.end(), ACharacter));
}

// Names of the folders directly inside AFolder (links to folders included).
std::vector<std::string> SubfolderNames(const std::string& AFolder) {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_directory(Ec))
      Names.push_back(It->path().filename().string());
  return Names;
}

std::string SDKsFolder(const std::string& ADeveloperPath, const std::string& APlatform) {
  return ADeveloperPath + "/Platforms/" + APlatform + ".platform/Developer/SDKs/";
}

// A versioned SDK of APlatform: "iPhoneOS17.2.sdk", not the alias "iPhoneOS.sdk" nor
// anything of another platform.
bool IsVersionedSDK(const std::string& AName, const std::string& APlatform) {
  return StartsWith(AName, APlatform) && CountOf(AName, '.') >= 2 && AName != APlatform + ".sdk";
}

// One name that stays inside the SDKs folder.
bool IsSingleFolderName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." &&
         AName.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool IsDeviceIDCharacter(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-';
}

// A location the install reported goes into the launch command line as it stands unless a
// space or a quote in it would split it or change it; then it is quoted.
std::string LocationParam(const std::string& ALocation) {
  if (!ALocation.empty() && ALocation.find_first_of(" \"") == std::string::npos)
    return ALocation;
  return OV::QuoteParam(ALocation);
}

int RunXcrun(const std::string& AParams, std::string& AOutput) {
  TLogger::Log(std::string("Executing: ") + cXcrun + " " + AParams);
  return OV::TRunProcessSync::Run(
      cXcrun, AParams, AOutput,
      OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Minutes)});
}

void LogFailure(const std::string& AStep, int AExitCode, const std::string& AOutput) {
  TLogger::Log(AStep + " failed with exit code: " + std::to_string(AExitCode) + " - " + AOutput);
}

// Said once per start: every SDK request would repeat it otherwise.
void NoteCommandLineTools(const std::string& AWhat) {
  static std::atomic<bool> Noted = false;
  if (Noted.exchange(true))
    return;
  TLogger::Log("Xcode is not selected: " + AWhat + ". " + TXcode::cSelectXcodeFix,
               TLogLevel::Error);
}

// One answer kept with the stamp it was found under.
template <class TValue> struct TKept {
  std::string Stamp;
  std::optional<TValue> Value;
};

// The answers kept for the Xcode that was last asked; one lock, so that requests arriving
// together run xcodebuild once.
struct TKeptAnswers {
  std::mutex Lock;
  TKept<std::string> DeveloperFolder;
  TKept<std::vector<std::string>> SDKs;
  TKept<TSDKInfo> SDKInfo;
  TKept<std::string> VersionReport;
};

TKeptAnswers& KeptAnswers() {
  static TKeptAnswers Answers;
  return Answers;
}

// The kept value when AStamp still holds; otherwise AFind's, kept when it succeeds.
template <class TValue, class TFind>
bool KeptOrFound(TKept<TValue>& AKept, const std::string& AStamp, TValue& AValue, TFind&& AFind) {
  if (AKept.Value && AKept.Stamp == AStamp) {
    AValue = *AKept.Value;
    return true;
  }
  AKept.Value.reset();
  if (!AFind(AValue))
    return false;
  AKept.Stamp = AStamp;
  AKept.Value = AValue;
  return true;
}

enum class TBlockState { None, SDK, Xcode };

class TSDKInfoParser {
public:
  TSDKInfo Parse(const std::string& AOutput) {
    for (const std::string& Line : SplitText(AOutput, "\n"))
      Line.empty() ? EndBlock() : ReadLine(Line);
    return FInfo;
  }

private:
  void ReadLine(const std::string& ALine) {
    if (FState == TBlockState::None)
      StartBlock(ALine);
    if (FState == TBlockState::SDK)
      ReadSDKLine(ALine);
    else if (FState == TBlockState::Xcode)
      ReadXcodeLine(ALine);
  }

  void StartBlock(const std::string& AHeader) {
    if (Contains(AHeader, ".sdk")) {
      FState = TBlockState::SDK;
      FSDK = TSDK();
      FSDK.IsSimulator = Contains(AHeader, " Simulator ");
    } else if (OV::StartsText("Xcode", AHeader)) {
      FState = TBlockState::Xcode;
    }
  }

  void ReadSDKLine(const std::string& ALine) {
    const auto Pieces = SplitText(ALine, ": ");
    if (Pieces.size() < 2)
      return;
    const std::string& Value = Pieces[1];
    if (OV::StartsText("SDKVersion:", ALine))
      FSDK.Version = Value;
    else if (OV::StartsText("Path:", ALine))
      FSDK.Path = Value;
    else if (OV::StartsText("ProductBuildVersion:", ALine))
      FSDK.Build = Value;
    else if (OV::StartsText("ProductName:", ALine))
      FSDK.Name = Value;
  }

  void ReadXcodeLine(const std::string& ALine) {
    const auto Words = SplitText(ALine, " ");
    if (Words.size() < 2)
      return;
    if (OV::StartsText("Xcode", ALine))
      FInfo.Xcode.Version = Words[1];
    else if (OV::StartsText("Build", ALine))
      FInfo.Xcode.Build = Words.back();
  }

  void EndBlock() {
    if (FState == TBlockState::SDK && !FSDK.Name.empty())
      FInfo.SDKs.push_back(FSDK);
    FState = TBlockState::None;
  }

  TSDKInfo FInfo;
  TSDK FSDK;
  TBlockState FState = TBlockState::None;
};

} // namespace

bool TXcode::IsCommandLineTools(const std::string& APath) {
  return Contains(APath, "/CommandLineTools");
}

namespace {

// What xcode-select selects; false with the reason when it could not tell (empty when it ended
// by itself: what it printed is in the log).
bool ReadXcodePath(std::string& APath, std::string& AReason) {
  APath.clear();
  AReason.clear();
  const OV::TRunResult Run = OV::TRunProcessSync::Execute(
      cXcodeSelect, "-print-path", {.Deadline = OV::ToolDeadline(OV::TToolTime::Short)});
  if (!Run.Succeeded()) {
    AReason = Run.Reason;
    if (!Run.Reason.empty())
      TLogger::Log("xcode-select -print-path failed: " + Run.OutputWithReason(), TLogLevel::Error);
    else
      LogFailure("xcode-select -print-path", Run.Status, Run.Output);
    return false;
  }
  APath = TrimLineFeedsAndSpaces(Run.Output);
  if (APath.empty()) {
    TLogger::Log("Could not obtain Xcode path");
    return false;
  }
  if (TXcode::IsCommandLineTools(APath))
    NoteCommandLineTools("the developer folder " + APath + " is the Command Line Tools");
  std::error_code Ec;
  if (!fs::is_directory(APath, Ec)) {
    TLogger::Log("Xcode path invalid: " + APath);
    return false;
  }
  return true;
}

// The developer folder under the kept answers' lock.
bool KeptXcodePath(TKeptAnswers& AKept, std::string& APath, std::string& AReason) {
  AReason.clear();
  return KeptOrFound(AKept.DeveloperFolder, TXcodeStamp::Selection(), APath,
                     [&](std::string& AFound) { return ReadXcodePath(AFound, AReason); });
}

bool KeptXcodePath(TKeptAnswers& AKept, std::string& APath) {
  std::string Reason;
  return KeptXcodePath(AKept, APath, Reason);
}

// What the answers of the selected Xcode depend on; the selection alone when there is none.
std::string InstallationStamp(TKeptAnswers& AKept) {
  const std::string Selection = TXcodeStamp::Selection();
  if (!AKept.DeveloperFolder.Value || AKept.DeveloperFolder.Stamp != Selection)
    return Selection;
  return Selection + TXcodeStamp::Installation(*AKept.DeveloperFolder.Value);
}

bool RunXcodeBuild(const std::string& AParams, std::string& AOutput) {
  const OV::TRunResult Run = OV::TRunProcessSync::Execute(
      cXcodeBuild, AParams, {.Deadline = OV::ToolDeadline(OV::TToolTime::Short)});
  AOutput = Run.Output;
  if (Run.Succeeded())
    return true;
  if (Contains(Run.Output, "command line tools instance"))
    NoteCommandLineTools("the active developer folder is the Command Line Tools");
  else if (!Run.Reason.empty())
    TLogger::Log("xcodebuild " + AParams + " failed: " + Run.OutputWithReason(), TLogLevel::Error);
  else
    LogFailure("xcodebuild " + AParams, Run.Status, Run.Output);
  return false;
}

} // namespace

bool TXcode::GetXcodePath(std::string& APath) {
  std::string Reason;
  return GetXcodePath(APath, Reason);
}

bool TXcode::GetXcodePath(std::string& APath, std::string& AReason) {
  TKeptAnswers& Kept = KeptAnswers();
  std::lock_guard Guard(Kept.Lock);
  return KeptXcodePath(Kept, APath, AReason);
}

void TXcode::ForgetKeptAnswers() {
  TKeptAnswers& Kept = KeptAnswers();
  std::lock_guard Guard(Kept.Lock);
  Kept.DeveloperFolder.Value.reset();
  Kept.SDKs.Value.reset();
  Kept.SDKInfo.Value.reset();
  Kept.VersionReport.Value.reset();
}

std::vector<std::string> TXcode::GetSDKs(std::string& AError) {
  AError.clear();
  TKeptAnswers& Kept = KeptAnswers();
  std::lock_guard Guard(Kept.Lock);
  std::string DeveloperPath, Reason;
  if (!KeptXcodePath(Kept, DeveloperPath, Reason)) {
    AError = "Unable to find Xcode" + (Reason.empty() ? "" : ": " + Reason);
    return {};
  }
  std::vector<std::string> SDKs;
  KeptOrFound(Kept.SDKs, InstallationStamp(Kept), SDKs, [&](std::vector<std::string>& AFound) {
    for (const std::string Platform : cSupportedPlatforms)
      for (const std::string& Name : SubfolderNames(SDKsFolder(DeveloperPath, Platform)))
        if (IsVersionedSDK(Name, Platform))
          AFound.push_back(Name);
    std::sort(AFound.begin(), AFound.end());
    return true;
  });
  return SDKs;
}

bool TXcode::GetSDKPlatform(const std::string& ASDK, std::string& APlatform) {
  for (const std::string Platform : cSDKPlatforms)
    if (StartsWith(ASDK, Platform)) {
      APlatform = Platform;
      return true;
    }
  APlatform.clear();
  return false;
}

std::vector<std::string> TXcode::GetFrameworks(const std::string& ASDK, std::string& AError) {
  AError.clear();
  std::string Platform, DeveloperPath;
  if (!GetSDKPlatform(ASDK, Platform) || !GetXcodePath(DeveloperPath))
    return {};
  if (!IsSingleFolderName(ASDK)) {
    AError = "Invalid SDK name: " + ASDK;
    return {};
  }
  const std::string LibraryPath = SDKsFolder(DeveloperPath, Platform) + ASDK + "/System/Library";
  std::error_code Ec;
  if (!fs::is_directory(LibraryPath, Ec)) {
    AError = "Frameworks path does not exist: " + LibraryPath;
    return {};
  }
  // A library without frameworks is as unusable to the IDE as a missing one.
  const std::string FrameworksPath = LibraryPath + "/Frameworks";
  if (!fs::is_directory(FrameworksPath, Ec)) {
    AError = "Frameworks path does not exist: " + FrameworksPath;
    return {};
  }
  std::vector<std::string> Frameworks;
  for (const std::string& Name : SubfolderNames(FrameworksPath))
    Frameworks.push_back("/Frameworks/" + Name);
  std::sort(Frameworks.begin(), Frameworks.end());
  return Frameworks;
}

TSDKInfo TXcode::ParseSDKInfo(const std::string& AOutput) {
  return TSDKInfoParser().Parse(AOutput);
}

TSDKInfo TXcode::GetSDKInfo() {
  TKeptAnswers& Kept = KeptAnswers();
  std::lock_guard Guard(Kept.Lock);
  std::string DeveloperPath;
  KeptXcodePath(Kept, DeveloperPath);
  TSDKInfo Info;
  KeptOrFound(Kept.SDKInfo, InstallationStamp(Kept), Info, [](TSDKInfo& AFound) {
    std::string Output;
    if (!RunXcodeBuild("-version -sdk", Output))
      return false;
    AFound = ParseSDKInfo(Output);
    return true;
  });
  return Info;
}

std::string TXcode::GetXcodeVersionReport() {
  TKeptAnswers& Kept = KeptAnswers();
  std::lock_guard Guard(Kept.Lock);
  std::string DeveloperPath;
  KeptXcodePath(Kept, DeveloperPath);
  std::string Report;
  if (!KeptOrFound(Kept.VersionReport, InstallationStamp(Kept), Report,
                   [](std::string& AFound) { return RunXcodeBuild("-version", AFound); }))
    return "";
  return Report;
}

bool TXcode::FindInstallationURL(const std::string& AOutput, std::string& AURL) {
  AURL.clear();
  for (const std::string& Line : SplitText(AOutput, "\n"))
    if (const auto At = Line.find(cInstallationURLMarker); At != std::string::npos) {
      AURL = Line.substr(At + std::string(cInstallationURLMarker).size());
      return true;
    }
  return false;
}

bool TXcode::CheckDeviceID(const std::string& ADeviceID, std::string& AMessage) {
  AMessage.clear();
  if (!ADeviceID.empty() && std::all_of(ADeviceID.begin(), ADeviceID.end(), IsDeviceIDCharacter))
    return true;
  AMessage = "Invalid device identifier: \"" + OV::TLogText::Cut(ADeviceID) +
             "\" (only letters, digits and \"-\" are allowed)";
  return false;
}

bool TXcode::CheckDeviceReady(const std::string& ADeviceID, std::string& AMessage) {
  AMessage.clear();
  OV::TMobileDeviceMonitor& Monitor = OV::TMobileDeviceMonitor::Current();
  if (!Monitor.IsActive())
    return true;
  if (!Monitor.ReadinessOf(ADeviceID).DeployRefusal())
    return true;
  const auto Refusal = Monitor.ReadinessOf(ADeviceID, true).DeployRefusal();
  if (!Refusal)
    return true;
  AMessage = "Deploy to " + ADeviceID + " refused: " + Refusal->Text + ". " + Refusal->Fix;
  return false;
}

std::string TXcode::InstallAppParams(const std::string& ADeviceID, const std::string& AAppPath) {
  return "devicectl device install app --device " + ADeviceID + " " + OV::QuoteParam(AAppPath);
}

std::string TXcode::LaunchAppParams(const std::string& ADeviceID, const std::string& ALocation) {
  return "devicectl device process launch --device " + ADeviceID + " " + LocationParam(ALocation);
}

void TXcode::NotifyLaunch(const TAppReference& AApp, const std::string& ADeviceID) {
  std::string Message = AApp.Refusal();
  if (!AApp || !TSystemHelper::CheckRequestMember("deviceid", ADeviceID, Message) ||
      !CheckDeviceID(ADeviceID, Message) || !CheckDeviceReady(ADeviceID, Message)) {
    TLogger::Log("NotifyLaunch refused: " + Message);
    return;
  }
  const std::string AppPath = AApp.Path();
  std::string Output;
  if (const int Code = RunXcrun(InstallAppParams(ADeviceID, AppPath), Output); Code != 0) {
    LogFailure("Install app", Code, Output);
    return;
  }
  std::string Location;
  if (!FindInstallationURL(Output, Location)) {
    TLogger::Log("Install app: devicectl named no installed location, so the app is not "
                 "launched - " +
                 Output);
    return;
  }
  // A locked device or one without Developer Mode refuses the launch; the reason is devicectl's.
  if (const int Code = RunXcrun(LaunchAppParams(ADeviceID, Location), Output); Code != 0)
    LogFailure("Launch app", Code, Output);
}

} // namespace Tavro
