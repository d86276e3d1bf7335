#include "Tavro.Deployer.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LogText.h"
#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Consts.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"
#include "Tavro.Profiles.h"
#include "Tavro.Xcode.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cCodesign = "/usr/bin/codesign";
constexpr const char* cXcodeBuild = "/usr/bin/xcodebuild";
constexpr const char* cXcrun = "/usr/bin/xcrun";
constexpr const char* cEmbeddedProfile = "embedded.mobileprovision";
constexpr const char* cCRLF = "\r\n";

enum class TBuildKind : int { ArchiveAppStore = 0, ArchiveAdHoc = 1, Install = 2 };

std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string Text;
  for (size_t I = 0; I < ALines.size(); ++I)
    Text += (I > 0 ? cCRLF : "") + ALines[I];
  return Text;
}

bool EndsWithText(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         OV::SameText(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

// A bundle named with a trailing separator is still the bundle.
std::string WithoutTrailingSeparators(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/')
    APath.pop_back();
  return APath;
}

std::string FileNameOf(const std::string& APath) {
  return fs::path(WithoutTrailingSeparators(APath)).filename().string();
}

bool IsFolder(const std::string& APath) {
  std::error_code Ec;
  return fs::is_directory(APath, Ec);
}

bool IsFile(const std::string& APath) {
  std::error_code Ec;
  return fs::is_regular_file(APath, Ec);
}

void RemoveFolder(const std::string& AFolder) {
  std::error_code Ec;
  fs::remove_all(AFolder, Ec);
  if (Ec)
    TLogger::Log("Could not remove " + AFolder + ": " + Ec.message());
}

// The bundles that an operation is working on now. The working and archive folders are named
// after the bundle, so a second operation on the same bundle would share them (and the bundle
// that InstallIOS re-signs in place).
class TBundleClaim {
public:
  explicit TBundleClaim(const std::string& ABundle) {
    std::error_code Ec;
    FKey = fs::weakly_canonical(fs::absolute(WithoutTrailingSeparators(ABundle), Ec), Ec)
               .replace_extension()
               .string();
    std::lock_guard Guard(Lock());
    FHeld = Claimed().insert(FKey).second;
  }
  ~TBundleClaim() {
    if (!FHeld)
      return;
    std::lock_guard Guard(Lock());
    Claimed().erase(FKey);
  }
  TBundleClaim(const TBundleClaim&) = delete;
  TBundleClaim& operator=(const TBundleClaim&) = delete;

  bool Held() const { return FHeld; }

private:
  static std::mutex& Lock() {
    static std::mutex Instance;
    return Instance;
  }
  static std::set<std::string>& Claimed() {
    static std::set<std::string> Instance;
    return Instance;
  }

  std::string FKey;
  bool FHeld = false;
};

// Removes a working folder when the operation ends, however it ends.
class TFolderRemover {
public:
  explicit TFolderRemover(std::string AFolder) : FFolder(std::move(AFolder)) {}
  ~TFolderRemover() { RemoveFolder(FFolder); }
  TFolderRemover(const TFolderRemover&) = delete;
  TFolderRemover& operator=(const TFolderRemover&) = delete;

private:
  std::string FFolder;
};

// The messages and result of one operation, reported once at its end.
struct TDeployRun {
  explicit TDeployRun(std::string AName) : Name(std::move(AName)) {}

  std::string Name;
  TDeployResult Result = TDeployResult::FileMissing;
  std::vector<std::string> Messages;

  TDeployResult Finish(std::string& AOutput) const {
    AOutput = JoinLines(Messages);
    if (Result != TDeployResult::Success && !AOutput.empty())
      TLogger::Log(Name + " failed:" + cCRLF + AOutput);
    return Result;
  }
};

std::string InProgressMessage(const std::string& ABundle) {
  return "An operation on " + OV::TLogText::Cut(ABundle) +
         " is already in progress; try again when it has finished";
}

// Re-signs each extension in order; each failure adds a message.
void SignPlugins(const std::vector<TPluginInfo>& APlugins, const std::string& AWorkingFolder,
                 TDeployRun& ARun) {
  for (const TPluginInfo& Plugin : APlugins) {
    std::string Output;
    if (!TDeployer::CodeSignPlugin(AWorkingFolder, Plugin.Profile, Output))
      ARun.Messages.push_back("Failed to sign plugin: " + Plugin.Folder + " - " + Output);
  }
}

// One step of ArchiveIPA: false when the archive cannot go on.
class TArchiveBuilder {
public:
  TArchiveBuilder(const TTargetInfo& ATargetInfo, TDeployRun& ARun)
      : FFileName(ATargetInfo.FileName), FBundle(WithoutTrailingSeparators(ATargetInfo.FileName)),
        FBundleName(FileNameOf(ATargetInfo.FileName)),
        FArchiveFolder(TDeployer::ChangeFileExt(FBundle, ".archive")),
        FCopiedBundle(FArchiveFolder + "/Products/" + FBundleName), FRun(ARun) {}

  const std::string& ArchiveFolder() const { return FArchiveFolder; }

  void Build() {
    if (!CopyBundle() || !ReadAppProfile() || !ReadAppInfo())
      return;
    WriteArchiveDescription();
    if (!PrepareExportOptions())
      return;
    AddPlugins();
    FExportOptions->SaveToFile(FArchiveFolder + "/ExportOptions.plist");
    if (FRun.Messages.empty())
      SignPlugins(FPlugins, FArchiveFolder, FRun);
    if (FRun.Messages.empty())
      Export();
  }

private:
  bool Fail(const std::string& AMessage) {
    FRun.Messages.push_back(AMessage);
    return false;
  }

  bool CopyBundle() {
    if (!IsFolder(FBundle))
      return Fail("App package: " + OV::TLogText::Cut(FFileName) + " does not exist");
    RemoveFolder(FArchiveFolder);
    std::error_code Ec;
    fs::create_directories(FArchiveFolder + "/Products", Ec);
    if (!Ec)
      fs::copy(FBundle, FCopiedBundle,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, Ec);
    if (Ec)
      return Fail("Could not copy " + FBundle + " to " + FCopiedBundle + ": " + Ec.message());
    return true;
  }

  bool ReadAppProfile() {
    const std::string ProfileFile = FCopiedBundle + "/" + cEmbeddedProfile;
    if (std::string Refusal = TDeployer::LinkRefusal(FCopiedBundle, ProfileFile);
        !Refusal.empty()) {
      FRun.Result = TDeployResult::Failed;
      return Fail(Refusal);
    }
    if (!IsFile(ProfileFile))
      return Fail("Expected profile does not exist: " + ProfileFile);
    FProfile = TProfilesFetcher::FetchSingleProfile(ProfileFile, "");
    FRun.Result = TDeployResult::InvalidProfile;
    if (!FProfile.IsValid())
      return Fail("App provisioning profile appears to be invalid");
    return true;
  }

  // An Info.plist that cannot be read ends the archive with a message naming the file; one
  // without a bundle identifier goes on with an empty one.
  bool ReadAppInfo() {
    FRun.Result = TDeployResult::InvalidTemplate;
    const std::string InfoFile = FCopiedBundle + "/Info.plist";
    const IPlistDictPtr Info = TPlist::Create(InfoFile)->GetDict();
    if (!Info)
      return Fail("App Info.plist cannot be read: " + InfoFile);
    Info->GetKeyValue("CFBundleIdentifier", FBundleIdentifier);
    Info->GetKeyValue("iCloudContainerEnvironment", FICloudContainerEnvironment);
    return true;
  }

  static std::string InvalidTemplateMessage(const std::string& ATemplate) {
    return "Tavro template file: " + ATemplate + " appears to be invalid";
  }

  void WriteArchiveDescription() {
    const std::string Template = OV::TPathHelper::GetAppDocumentsFile(cInfoTemplateFileName);
    const IPlistDictPtr Description = TPlist::Create(Template)->GetDict();
    IPlistDictPtr Properties;
    if (!Description || !Description->GetKeyValue("ApplicationProperties", Properties)) {
      FRun.Messages.push_back(InvalidTemplateMessage(Template));
      return;
    }
    Properties->AddKey("CFBundleIdentifier")->SetValue(FBundleIdentifier);
    Properties->AddKey("ApplicationPath")->SetValue(FBundleName);
    Properties->AddKey("SigningIdentity")->SetValue(FProfile.Certificates.front().DisplayName);
    Description->AddKey("CreationDate")->SetValue(OV::LocalToUTC(OV::Now()));
    Description->AddKey("Name")->SetValue(fs::path(FBundleName).stem().string());
    Description->SaveToFile(FArchiveFolder + "/Info.plist");
  }

  bool PrepareExportOptions() {
    const std::string Template =
        OV::TPathHelper::GetAppDocumentsFile(cExportOptionsTemplateFileName);
    FExportOptions = TPlist::Create(Template)->GetDict();
    if (!FExportOptions || !FExportOptions->GetKeyValue("provisioningProfiles", FProfiles))
      return Fail(InvalidTemplateMessage(Template));
    FExportOptions->AddKey("method")->SetValue(TDeployer::ExportMethod(FProfile.Kind, ""));
    FExportOptions->AddKey("teamID")->SetValue(FProfile.TeamIdentifier);
    FExportOptions->AddKey("signingCertificate")->SetValue(TDeployer::SigningCertificate(FProfile));
    if (!FICloudContainerEnvironment.empty())
      FExportOptions->AddKey("iCloudContainerEnvironment")->SetValue(FICloudContainerEnvironment);
    FProfiles->AddKey(FProfile.BundleID)->SetValue(FProfile.ProfileName);
    return true;
  }

  static std::string XcodeVersionReport() {
    std::string Output;
    if (OV::TRunProcessSync::Run(cXcodeBuild, "-version", Output) != 0)
      return "";
    return Output;
  }

  // Xcode before 15.3 refuses the newer method names; asked only when the export really runs.
  void FitExportMethodToXcode() {
    const std::string Method = TDeployer::ExportMethod(FProfile.Kind, XcodeVersionReport());
    std::string Written;
    if (FExportOptions->GetKeyValue("method", Written) && Written == Method)
      return;
    FExportOptions->AddKey("method")->SetValue(Method);
    FExportOptions->SaveToFile(FArchiveFolder + "/ExportOptions.plist");
  }

  void AddPlugins() {
    for (TPluginInfo& Plugin : TDeployer::DiscoverPlugins(FCopiedBundle, FArchiveFolder)) {
      if (!Plugin.Refusal.empty()) {
        FRun.Result = TDeployResult::Failed;
        FRun.Messages = {Plugin.Refusal};
        return;
      }
      if (!Plugin.Profile.IsValid()) {
        FRun.Result = TDeployResult::InvalidProfile;
        FRun.Messages = {"Plugin provisioning profile for: " + Plugin.Folder +
                         " appears to be invalid"};
        continue;
      }
      FProfiles->AddKey(Plugin.Profile.BundleID)->SetValue(Plugin.Profile.ProfileName);
      FPlugins.push_back(std::move(Plugin));
    }
  }

  void Export() {
    FRun.Result = TDeployResult::Failed;
    FitExportMethodToXcode();
    const std::string ExportFolder = fs::path(FArchiveFolder).parent_path().string();
    const std::string Params = "-exportArchive -archivePath " + OV::QuoteParam(FArchiveFolder) +
                               " -exportPath " + OV::QuoteParam(ExportFolder) +
                               " -exportOptionsPlist " +
                               OV::QuoteParam(FArchiveFolder + "/ExportOptions.plist");
    TLogger::LogCmd(cXcodeBuild, Params);
    std::string Output;
    if (OV::TRunProcessSync::Run(cXcodeBuild, Params, Output) != 0) {
      FRun.Messages = {"exportArchive failed:", Output};
      return;
    }
    FRun.Result = TDeployResult::Success;
    FRun.Messages = {
        "Successfully archived: " +
        OV::TPathHelper::Combine(ExportFolder, TDeployer::ChangeFileExt(FBundleName, ".ipa"))};
  }

  std::string FFileName;
  std::string FBundle;
  std::string FBundleName;
  std::string FArchiveFolder;
  std::string FCopiedBundle;
  TDeployRun& FRun;
  TProfile FProfile;
  std::string FBundleIdentifier;
  std::string FICloudContainerEnvironment;
  IPlistDictPtr FExportOptions;
  IPlistDictPtr FProfiles;
  std::vector<TPluginInfo> FPlugins;
};

} // namespace

std::string TDeployer::ExportMethod(TProfileKind AKind, const std::string& AXcodeVersion) {
  const size_t Index = static_cast<size_t>(AKind);
  if (Index >= std::size(cArchiveBuildTypes))
    return "";
  static const std::regex Version(R"((?:^|\n)Xcode (\d+)(?:\.(\d+))?)");
  std::smatch Match;
  if (std::regex_search(AXcodeVersion, Match, Version)) {
    const int Major = std::stoi(Match[1].str().substr(0, 6));
    const int Minor = Match[2].matched ? std::stoi(Match[2].str().substr(0, 6)) : 0;
    if (Major < 15 || (Major == 15 && Minor < 3))
      return cLegacyArchiveBuildTypes[Index];
  }
  return cArchiveBuildTypes[Index];
}

std::string TDeployer::SigningCertificate(const TProfile& AProfile) {
  if (AProfile.Certificates.empty() || AProfile.Certificates.front().DisplayName.empty())
    return "Apple Distribution";
  const std::string& Name = AProfile.Certificates.front().DisplayName;
  return Name.substr(0, Name.find(": "));
}

std::string TDeployer::ChangeFileExt(const std::string& APath, const std::string& AExtension) {
  return fs::path(APath).replace_extension(AExtension).string();
}

std::vector<std::string> TDeployer::GetPluginFolders(const std::string& ABundle) {
  std::vector<fs::path> Candidates;
  std::error_code Ec;
  for (fs::directory_iterator It(ABundle, Ec), End; !Ec && It != End; It.increment(Ec))
    if (OV::SameText(It->path().filename().string(), "Plugins") && It->is_directory(Ec))
      Candidates.push_back(It->path());
  if (Candidates.empty())
    return {};
  // Only on a case-sensitive file system can there be more than one; the exact name wins.
  std::sort(Candidates.begin(), Candidates.end());
  const auto Exact = std::find_if(Candidates.begin(), Candidates.end(),
                                  [](const fs::path& P) { return P.filename() == "Plugins"; });
  const fs::path PluginsFolder = Exact != Candidates.end() ? *Exact : Candidates.front();

  std::vector<std::string> Folders;
  for (fs::directory_iterator It(PluginsFolder, Ec), End; !Ec && It != End; It.increment(Ec))
    if (EndsWithText(It->path().filename().string(), ".appex") && It->is_directory(Ec))
      Folders.push_back(It->path().string());
  std::sort(Folders.begin(), Folders.end());
  return Folders;
}

std::string TDeployer::LinkRefusal(const std::string& ABundle, const std::string& APath) {
  const fs::path Bundle(WithoutTrailingSeparators(ABundle));
  const fs::path Relative = fs::path(APath).lexically_relative(Bundle);
  std::error_code Ec;
  fs::path Walked = Bundle;
  for (const auto& Part : Relative) {
    Walked /= Part;
    if (fs::is_symlink(fs::symlink_status(Walked, Ec)))
      return "Refused " + Walked.string() + ": it is a symbolic link inside the app bundle";
  }
  const fs::path Resolved = fs::weakly_canonical(APath, Ec);
  const fs::path Inside =
      Ec ? fs::path() : Resolved.lexically_relative(fs::weakly_canonical(Bundle, Ec));
  if (Ec || Relative.empty() || *Relative.begin() == ".." || Inside.empty() ||
      *Inside.begin() == "..")
    return "Refused " + APath + ": it leads outside the app bundle";
  return "";
}

std::vector<TPluginInfo> TDeployer::DiscoverPlugins(const std::string& ABundle,
                                                    const std::string& AWorkingFolder) {
  std::vector<TPluginInfo> Plugins;
  for (const std::string& Folder : GetPluginFolders(ABundle)) {
    const std::string ProfileFile = Folder + "/" + cEmbeddedProfile;
    // A link would have the profile read, and the tools sign, whatever it leads to.
    if (std::string Refusal = LinkRefusal(ABundle, ProfileFile); !Refusal.empty()) {
      Plugins.push_back({Folder, TProfile(), std::move(Refusal)});
      continue;
    }
    if (!IsFile(ProfileFile))
      continue;
    const std::string Entitlements = OV::TPathHelper::Combine(
        AWorkingFolder, fs::path(Folder).stem().string() + ".entitlements");
    Plugins.push_back(
        {Folder, TProfilesFetcher::FetchSingleProfile(ProfileFile, Entitlements), ""});
  }
  return Plugins;
}

bool TDeployer::CodeSignPlugin(const std::string&, const TProfile& AProfile, std::string& AOutput) {
  AOutput.clear();
  const std::string Folder = fs::path(AProfile.FileName).parent_path().string();
  const std::string Name = fs::path(Folder).filename().string();
  bool Signed = false;
  std::error_code Ec;
  if (AProfile.Certificates.empty()) {
    AOutput = "Profile for " + Name + " has no certificates";
  } else if (AProfile.EntitlementsFileName.empty() ||
             !fs::exists(AProfile.EntitlementsFileName, Ec)) {
    AOutput = "Failed to generate entitlements file for " + Name;
  } else {
    const std::string Params =
        "-f --entitlements " + OV::QuoteParam(AProfile.EntitlementsFileName) + " -s " +
        OV::QuoteParam(AProfile.Certificates.front().DisplayName) + " " + OV::QuoteParam(Folder);
    TLogger::LogCmd(cCodesign, Params);
    Signed = OV::TRunProcessSync::Run(cCodesign, Params, AOutput) == 0;
  }
  if (!AOutput.empty())
    TLogger::Log("> AOutput: " + AOutput);
  return Signed;
}

TDeployResult TDeployer::InstallIOS(const TTargetInfo& ATargetInfo, std::string& AOutput) {
  TDeployRun Run("InstallIOS");
  std::string Message;
  if (!TXcode::CheckDeviceID(ATargetInfo.DeviceID, Message)) {
    Run.Result = TDeployResult::Failed;
    Run.Messages = {Message};
    return Run.Finish(AOutput);
  }
  TBundleClaim Claim(ATargetInfo.FileName);
  if (!Claim.Held()) {
    Run.Result = TDeployResult::Failed;
    Run.Messages = {InProgressMessage(ATargetInfo.FileName)};
    return Run.Finish(AOutput);
  }
  const std::string Bundle = WithoutTrailingSeparators(ATargetInfo.FileName);
  const std::string WorkingFolder = ChangeFileExt(Bundle, ".working");
  TFolderRemover Remover(WorkingFolder);
  if (!IsFolder(Bundle)) {
    Run.Messages = {"App package: " + OV::TLogText::Cut(ATargetInfo.FileName) + " does not exist"};
    return Run.Finish(AOutput);
  }
  // Whatever a working folder of that name is now, a link above all, goes first: the files
  // written below must land in a folder made here.
  RemoveFolder(WorkingFolder);
  std::error_code Ec;
  fs::create_directory(WorkingFolder, Ec);
  if (Ec) {
    Run.Messages = {"Could not create " + WorkingFolder + ": " + Ec.message()};
    return Run.Finish(AOutput);
  }

  std::vector<TPluginInfo> Plugins;
  for (TPluginInfo& Plugin : DiscoverPlugins(Bundle, WorkingFolder)) {
    if (!Plugin.Refusal.empty()) {
      Run.Result = TDeployResult::Failed;
      Run.Messages = {Plugin.Refusal};
      return Run.Finish(AOutput);
    }
    if (Plugin.Profile.IsValid()) {
      Plugins.push_back(std::move(Plugin));
      continue;
    }
    Run.Result = TDeployResult::InvalidProfile;
    Run.Messages = {"Plugin provisioning profile " + Plugin.Folder + "/" + cEmbeddedProfile +
                        " appears to be invalid",
                    Plugin.Profile.ToJSON()};
  }
  if (Run.Messages.empty())
    SignPlugins(Plugins, WorkingFolder, Run);
  if (Run.Messages.empty()) {
    const std::string Params = TXcode::InstallAppParams(ATargetInfo.DeviceID, ATargetInfo.FileName);
    TLogger::LogCmd(cXcrun, Params);
    std::string Output;
    if (OV::TRunProcessSync::Run(cXcrun, Params, Output) == 0) {
      Run.Result = TDeployResult::Success;
      Run.Messages = {"Successfully installed: " + ATargetInfo.FileName};
    } else {
      Run.Messages = {Output};
    }
  }
  return Run.Finish(AOutput);
}

TDeployResult TDeployer::ArchiveIPA(const TTargetInfo& ATargetInfo, std::string& AOutput) {
  TDeployRun Run("ArchiveIPA");
  TBundleClaim Claim(ATargetInfo.FileName);
  if (!Claim.Held()) {
    Run.Result = TDeployResult::Failed;
    Run.Messages = {InProgressMessage(ATargetInfo.FileName)};
    return Run.Finish(AOutput);
  }
  TArchiveBuilder Builder(ATargetInfo, Run);
  TFolderRemover Remover(Builder.ArchiveFolder());
  Builder.Build();
  return Run.Finish(AOutput);
}

bool TDeployer::IsKnownBuildKind(int ABuildKind) {
  return ABuildKind >= static_cast<int>(TBuildKind::ArchiveAppStore) &&
         ABuildKind <= static_cast<int>(TBuildKind::Install);
}

TDeployResult TDeployer::DeployIOS(const TTargetInfo& ATargetInfo, std::string& AOutput) {
  switch (static_cast<TBuildKind>(ATargetInfo.BuildKind)) {
  case TBuildKind::ArchiveAppStore:
  case TBuildKind::ArchiveAdHoc:
    return ArchiveIPA(ATargetInfo, AOutput);
  case TBuildKind::Install:
    return InstallIOS(ATargetInfo, AOutput);
  }
  AOutput = "Unknown build type";
  return TDeployResult::Failed;
}

} // namespace Tavro
