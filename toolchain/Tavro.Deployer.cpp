#include "Tavro.Deployer.h"

#include "OV.ConfinedFolder.h"
#include "OV.DateUtils.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.KeepAwake.h"
#include "OV.LogText.h"
#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Consts.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"
#include "Tavro.Profiles.h"
#include "Tavro.ToolRunner.h"
#include "Tavro.Xcode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <unistd.h>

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

std::function<void(const std::string&)>& StepHook() {
  static std::function<void(const std::string&)> Hook;
  return Hook;
}

void Step(const std::string& AName) {
  if (const auto& Hook = StepHook())
    Hook(AName);
}

std::string LinkRefusal(const std::string& APath) {
  return "Refused " + APath + ": it is a symbolic link inside the app bundle";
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
  // Ends the operation with a refusal: nothing more is touched or run.
  bool Refuse(const std::string& AMessage) {
    Result = TDeployResult::Failed;
    Messages = {AMessage};
    return false;
  }
  bool Fail(const std::string& AMessage) {
    Messages.push_back(AMessage);
    return false;
  }
};

std::string InProgressMessage(const std::string& ABundle) {
  return "An operation on " + OV::TLogText::Cut(ABundle) +
         " is already in progress; try again when it has finished";
}

// Where an operation works: the folder it may touch, the bundle's folder inside it, and the
// bundle, each held open.
struct TBundlePlace {
  OV::TConfinedFolder Parent;
  OV::TConfinedFolder Bundle;
  std::string Name;
  // The folder that holds the bundle as the caller named it, for the messages.
  std::string NamedFolder;

  std::string Stem() const { return fs::path(Name).stem().string(); }
};

std::string OpenRefusal(const std::string& APath) {
  return errno == ELOOP ? "Refused " + APath + ": a symbolic link lies on its way"
                        : "Cannot open " + APath + ": " + std::strerror(errno);
}

// Opens the folder the operation may touch and the bundle inside it, through descriptors only.
bool OpenBundle(const TTargetInfo& ATargetInfo, const std::string& AConfinement,
                TBundlePlace& APlace, TDeployRun& ARun) {
  const std::string Named = WithoutTrailingSeparators(ATargetInfo.FileName);
  APlace.NamedFolder = fs::path(Named).parent_path().string();
  const std::string Missing =
      "App package: " + OV::TLogText::Cut(ATargetInfo.FileName) + " does not exist";
  Step("checked");
  std::error_code Ec;
  const fs::path Resolved = fs::weakly_canonical(fs::absolute(Named, Ec), Ec);
  if (Ec || Named.empty())
    return ARun.Fail(Missing);
  const fs::path Confinement =
      AConfinement.empty() ? Resolved.parent_path() : fs::path(AConfinement).lexically_normal();
  const fs::path Relative = Resolved.lexically_relative(Confinement);
  if (Relative.empty() || *Relative.begin() == ".." || Relative == ".")
    return ARun.Refuse("Refused " + Named + ": it leads outside " + Confinement.string());
  const OV::TConfinedFolder Root = OV::TConfinedFolder::Open(Confinement.string());
  if (Root)
    APlace.Parent = Root.Folder(Relative.parent_path().string());
  if (!APlace.Parent) {
    if (errno == ELOOP)
      return ARun.Refuse(OpenRefusal(Confinement.string()));
    return ARun.Fail(Missing);
  }
  APlace.Name = Relative.filename().string();
  switch (APlace.Parent.KindOf(APlace.Name)) {
  case OV::TConfinedFolder::TKind::Folder:
    break;
  case OV::TConfinedFolder::TKind::Link:
    return ARun.Refuse("Refused " + Named + ": it is a symbolic link");
  default:
    return ARun.Fail(Missing);
  }
  APlace.Bundle = APlace.Parent.Folder(APlace.Name);
  if (!APlace.Bundle)
    return errno == ELOOP ? ARun.Refuse(OpenRefusal(Named)) : ARun.Fail(Missing);
  return true;
}

// Removes a working folder (by descriptor, never through a link) when the operation ends,
// however it ends.
class TFolderRemover {
public:
  TFolderRemover() = default;
  ~TFolderRemover() {
    if (!FFolder)
      return;
    std::string Error;
    if (!FFolder.Remove(FName, Error))
      TLogger::Log("Could not remove " + FFolder.PathOf(FName) + ": " + Error);
  }
  TFolderRemover(const TFolderRemover&) = delete;
  TFolderRemover& operator=(const TFolderRemover&) = delete;

  void Set(const OV::TConfinedFolder& AFolder, const std::string& AName) {
    FFolder = AFolder;
    FName = AName;
  }

private:
  OV::TConfinedFolder FFolder;
  std::string FName;
};

// Makes the folder AName in AParent anew (whatever had the name, a link above all, goes first:
// the files written there must land in a folder made here) and removes it at the end.
OV::TConfinedFolder MakeWorkingFolder(const OV::TConfinedFolder& AParent, const std::string& AName,
                                      TFolderRemover& ARemover, TDeployRun& ARun) {
  Step("remove");
  std::string Error;
  ARemover.Set(AParent, AName);
  if (!AParent.Remove(AName, Error) || !AParent.MakeFolder(AName, Error)) {
    ARun.Fail("Could not create " + AParent.PathOf(AName) + ": " + Error);
    return {};
  }
  OV::TConfinedFolder Folder = AParent.Folder(AName);
  if (!Folder)
    ARun.Refuse(OpenRefusal(AParent.PathOf(AName)));
  return Folder;
}

// An app extension of a bundle that carries its own provisioning profile.
struct TPluginInfo {
  // The ".appex" folder, relative to the bundle.
  std::string Relative;
  // Its full path.
  std::string Folder;
  // Its decoded "embedded.mobileprovision".
  TProfile Profile;
};

// The name in AFolder that matches AName without regard to case; on a case-sensitive file system
// there can be more than one, and the exact name wins. Empty when there is none.
std::string FindNameWithoutCase(const OV::TConfinedFolder& AFolder, const std::string& AName) {
  std::vector<std::string> Candidates;
  for (const std::string& Name : OV::TDescriptorHelper::ListFolder(AFolder.Fd()))
    if (OV::SameText(Name, AName))
      Candidates.push_back(Name);
  if (Candidates.empty())
    return "";
  const auto Exact = std::find(Candidates.begin(), Candidates.end(), AName);
  return Exact != Candidates.end() ? *Exact : Candidates.front();
}

using TKind = OV::TConfinedFolder::TKind;

// The ".appex" folders of the bundle, relative to it, in name order. A link as the extensions'
// folder or as an extension would have its profile read, and the tools sign, whatever it leads
// to: it ends the operation with a refusal.
bool FindPluginFolders(const OV::TConfinedFolder& ABundle, std::vector<std::string>& AFolders,
                       TDeployRun& ARun) {
  const std::string PluginsName = FindNameWithoutCase(ABundle, "Plugins");
  if (PluginsName.empty())
    return true;
  const TKind Kind = ABundle.KindOf(PluginsName);
  if (Kind == TKind::Link)
    return ARun.Refuse(LinkRefusal(ABundle.PathOf(PluginsName)));
  if (Kind != TKind::Folder)
    return true;
  const OV::TConfinedFolder Plugins = ABundle.Folder(PluginsName);
  if (!Plugins)
    return ARun.Refuse(OpenRefusal(ABundle.PathOf(PluginsName)));
  for (const std::string& Name : OV::TDescriptorHelper::ListFolder(Plugins.Fd())) {
    if (!EndsWithText(Name, ".appex"))
      continue;
    const TKind PluginKind = Plugins.KindOf(Name);
    if (PluginKind == TKind::Link)
      return ARun.Refuse(LinkRefusal(Plugins.PathOf(Name)));
    if (PluginKind == TKind::Folder)
      AFolders.push_back(PluginsName + "/" + Name);
  }
  return true;
}

// Frameworks are signed and packed with the app: one that is a link, or a linked frameworks
// folder, would have the tools work on whatever it leads to.
bool CheckFrameworks(const OV::TConfinedFolder& ABundle, TDeployRun& ARun) {
  const std::string FrameworksName = FindNameWithoutCase(ABundle, "Frameworks");
  if (FrameworksName.empty())
    return true;
  const TKind Kind = ABundle.KindOf(FrameworksName);
  if (Kind == TKind::Link)
    return ARun.Refuse(LinkRefusal(ABundle.PathOf(FrameworksName)));
  if (Kind != TKind::Folder)
    return true;
  const OV::TConfinedFolder Frameworks = ABundle.Folder(FrameworksName);
  if (!Frameworks)
    return ARun.Refuse(OpenRefusal(ABundle.PathOf(FrameworksName)));
  for (const std::string& Name : OV::TDescriptorHelper::ListFolder(Frameworks.Fd()))
    if (Frameworks.KindOf(Name) == TKind::Link)
      return ARun.Refuse(LinkRefusal(Frameworks.PathOf(Name)));
  return true;
}

// Decodes a profile of the bundle, checked to be a regular file reached without a link; its
// entitlements go to AEntitlements (empty for none).
bool DecodeProfile(const OV::TConfinedFolder& ABundle, const std::string& ARelative,
                   const std::string& AEntitlements, TProfile& AProfile, TDeployRun& ARun) {
  Step("decode");
  std::string Refusal;
  const std::string Path = ABundle.ToolPath(ARelative, Refusal);
  if (Path.empty())
    return ARun.Refuse(Refusal);
  AProfile = TProfilesFetcher::FetchSingleProfile(Path, AEntitlements);
  return true;
}

// The profile decoder writes entitlements by name; they reach AWorkingFolder through its
// descriptor instead, by way of a private file of this process, so that no link put into the
// working folder meanwhile can lead that write elsewhere.
bool DecodeWithEntitlements(const OV::TConfinedFolder& ABundle, const std::string& ARelative,
                            const OV::TConfinedFolder& AWorkingFolder, const std::string& AName,
                            TProfile& AProfile, TDeployRun& ARun) {
  std::string Private = (fs::temp_directory_path() / "tavro-entitlements-XXXXXX").string();
  if (!OV::TDescriptorHelper::CreateUniqueFile(Private))
    return ARun.Refuse("Cannot create a temporary file for the entitlements of " +
                       ABundle.PathOf(ARelative) + ": " + std::strerror(errno));
  const bool Decoded = DecodeProfile(ABundle, ARelative, Private, AProfile, ARun);
  std::string Content;
  const bool Kept = Decoded && OV::TFileHelper::ReadAllText(Private, Content) && !Content.empty();
  ::unlink(Private.c_str());
  if (!Decoded)
    return false;
  AProfile.EntitlementsFileName.clear();
  if (!Kept)
    return true;
  Step("entitlements");
  std::string Error;
  if (!AWorkingFolder.WriteFile(AName, Content, Error))
    return ARun.Refuse(Error);
  AProfile.EntitlementsFileName = AWorkingFolder.PathOf(AName);
  return true;
}

// Every extension of ABundle that holds "embedded.mobileprovision", decoded, its entitlements
// kept in AWorkingFolder as "<extension name>.entitlements". False when one is refused.
bool DiscoverPlugins(const OV::TConfinedFolder& ABundle, const OV::TConfinedFolder& AWorkingFolder,
                     std::vector<TPluginInfo>& APlugins, TDeployRun& ARun) {
  std::vector<std::string> Folders;
  if (!FindPluginFolders(ABundle, Folders, ARun))
    return false;
  for (const std::string& Folder : Folders) {
    const std::string ProfileFile = Folder + "/" + cEmbeddedProfile;
    const TKind Kind = ABundle.KindOf(ProfileFile);
    if (Kind == TKind::Link)
      return ARun.Refuse(LinkRefusal(ABundle.PathOf(ProfileFile)));
    if (Kind != TKind::File)
      continue;
    std::string Refusal;
    const std::string Working = AWorkingFolder.ToolPath("", Refusal);
    if (Working.empty())
      return ARun.Refuse(Refusal);
    TPluginInfo Plugin{Folder, ABundle.PathOf(Folder), TProfile()};
    const std::string Entitlements = fs::path(Folder).stem().string() + ".entitlements";
    if (!DecodeWithEntitlements(ABundle, ProfileFile, AWorkingFolder, Entitlements, Plugin.Profile,
                                ARun))
      return false;
    APlugins.push_back(std::move(Plugin));
  }
  return true;
}

// Re-signs each extension in order; each failure adds a message. The paths codesign gets are
// checked right before it runs; one that no longer names what was checked ends the operation.
void SignPlugins(const OV::TConfinedFolder& ABundle, const OV::TConfinedFolder& AWorkingFolder,
                 const std::vector<TPluginInfo>& APlugins, TDeployRun& ARun) {
  for (const TPluginInfo& Plugin : APlugins) {
    Step("sign");
    std::string Refusal;
    const std::string Entitlements =
        fs::path(Plugin.Profile.EntitlementsFileName).filename().string();
    if (ABundle.ToolPath(Plugin.Relative, Refusal).empty() ||
        (AWorkingFolder.KindOf(Entitlements) != TKind::Missing &&
         AWorkingFolder.ToolPath(Entitlements, Refusal).empty())) {
      ARun.Refuse(Refusal);
      return;
    }
    std::string Output;
    if (!TDeployer::CodeSignPlugin(AWorkingFolder.Path(), Plugin.Profile, Output))
      ARun.Messages.push_back("Failed to sign plugin: " + Plugin.Folder + " - " + Output);
  }
}

// One step of ArchiveIPA: false when the archive cannot go on.
class TArchiveBuilder {
public:
  TArchiveBuilder(const TTargetInfo& ATargetInfo, const std::string& AConfinement, TDeployRun& ARun)
      : FTarget(ATargetInfo), FConfinement(AConfinement), FRun(ARun) {}

  void Build() {
    if (!OpenBundle(FTarget, FConfinement, FPlace, FRun) || !CopyBundle() || !ReadAppProfile() ||
        !ReadAppInfo())
      return;
    WriteArchiveDescription();
    if (!PrepareExportOptions() || !AddPlugins() || !SaveExportOptions())
      return;
    if (FRun.Messages.empty())
      SignPlugins(FCopiedBundle, FArchive, FPlugins, FRun);
    if (FRun.Messages.empty())
      Export();
  }

private:
  bool Fail(const std::string& AMessage) { return FRun.Fail(AMessage); }

  std::string ArchiveName() const { return FPlace.Stem() + ".archive"; }

  bool CopyBundle() {
    FArchive = MakeWorkingFolder(FPlace.Parent, ArchiveName(), FRemover, FRun);
    if (!FArchive)
      return false;
    std::string Error;
    if (!FArchive.MakeFolder("Products", Error))
      return Fail(Error);
    const OV::TConfinedFolder Products = FArchive.Folder("Products");
    Step("copy");
    if (!Products || !Products.CopyIn(FPlace.Parent, FPlace.Name, Error))
      return Fail("Could not copy " + FPlace.Bundle.Path() + " to " +
                  FArchive.PathOf("Products/" + FPlace.Name) + ": " + Error);
    FCopiedBundle = Products.Folder(FPlace.Name);
    if (!FCopiedBundle)
      return FRun.Refuse(OpenRefusal(Products.PathOf(FPlace.Name)));
    return CheckFrameworks(FCopiedBundle, FRun);
  }

  bool ReadAppProfile() {
    switch (FCopiedBundle.KindOf(cEmbeddedProfile)) {
    case TKind::File:
      break;
    case TKind::Link:
      return FRun.Refuse(LinkRefusal(FCopiedBundle.PathOf(cEmbeddedProfile)));
    default:
      return Fail("Expected profile does not exist: " + FCopiedBundle.PathOf(cEmbeddedProfile));
    }
    if (!DecodeProfile(FCopiedBundle, cEmbeddedProfile, "", FProfile, FRun))
      return false;
    FRun.Result = TDeployResult::InvalidProfile;
    if (!FProfile.IsValid())
      return Fail("App provisioning profile appears to be invalid");
    return true;
  }

  // An Info.plist that cannot be read ends the archive with a message naming the file; one
  // without a bundle identifier goes on with an empty one.
  bool ReadAppInfo() {
    FRun.Result = TDeployResult::InvalidTemplate;
    const std::string InfoFile = FCopiedBundle.PathOf("Info.plist");
    std::string Refusal;
    const IPlistDictPtr Info = FCopiedBundle.KindOf("Info.plist") == TKind::File &&
                                       !FCopiedBundle.ToolPath("Info.plist", Refusal).empty()
                                   ? TPlistDict::LoadFromFile(InfoFile)
                                   : nullptr;
    if (!Info)
      return Fail("App Info.plist cannot be read: " + InfoFile);
    Info->GetKeyValue("CFBundleIdentifier", FBundleIdentifier);
    Info->GetKeyValue("iCloudContainerEnvironment", FICloudContainerEnvironment);
    return true;
  }

  static std::string InvalidTemplateMessage(const std::string& ATemplate) {
    return "Tavro template file: " + ATemplate + " appears to be invalid";
  }

  // Written through the archive folder's descriptor.
  bool SavePlist(const IPlistDictPtr& ADict, const std::string& AName) {
    const auto Dict = std::dynamic_pointer_cast<TPlistDict>(ADict);
    std::string Error;
    if (Dict && FArchive.WriteFile(AName, Dict->ToXML(), Error))
      return true;
    return Fail("Could not write " + FArchive.PathOf(AName) + ": " + Error);
  }

  void WriteArchiveDescription() {
    const std::string Template = OV::TPathHelper::GetAppDocumentsFile(cInfoTemplateFileName);
    const IPlistDictPtr Description = TPlistDict::LoadFromFile(Template);
    IPlistDictPtr Properties;
    if (!Description || !Description->GetKeyValue("ApplicationProperties", Properties)) {
      FRun.Messages.push_back(InvalidTemplateMessage(Template));
      return;
    }
    Properties->AddKey("CFBundleIdentifier")->SetValue(FBundleIdentifier);
    Properties->AddKey("ApplicationPath")->SetValue(FPlace.Name);
    Properties->AddKey("SigningIdentity")->SetValue(FProfile.Certificates.front().DisplayName);
    Description->AddKey("CreationDate")->SetValue(OV::LocalToUTC(OV::Now()));
    Description->AddKey("Name")->SetValue(FPlace.Stem());
    SavePlist(Description, "Info.plist");
  }

  bool PrepareExportOptions() {
    const std::string Template =
        OV::TPathHelper::GetAppDocumentsFile(cExportOptionsTemplateFileName);
    FExportOptions = TPlistDict::LoadFromFile(Template);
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

  bool SaveExportOptions() { return SavePlist(FExportOptions, "ExportOptions.plist"); }

  static std::string XcodeVersionReport() { return TXcode::GetXcodeVersionReport(); }

  // Xcode before 15.3 refuses the newer method names; asked only when the export really runs.
  bool FitExportMethodToXcode() {
    const std::string Method = TDeployer::ExportMethod(FProfile.Kind, XcodeVersionReport());
    std::string Written;
    if (FExportOptions->GetKeyValue("method", Written) && Written == Method)
      return true;
    FExportOptions->AddKey("method")->SetValue(Method);
    return SaveExportOptions();
  }

  // A refused extension ends the archive; an invalid one is reported and the others still go on
  // the list, as only the last invalid one is named.
  bool AddPlugins() {
    std::vector<TPluginInfo> Found;
    if (!DiscoverPlugins(FCopiedBundle, FArchive, Found, FRun))
      return false;
    for (TPluginInfo& Plugin : Found) {
      if (!Plugin.Profile.IsValid()) {
        FRun.Result = TDeployResult::InvalidProfile;
        FRun.Messages = {"Plugin provisioning profile for: " + Plugin.Folder +
                         " appears to be invalid"};
        continue;
      }
      FProfiles->AddKey(Plugin.Profile.BundleID)->SetValue(Plugin.Profile.ProfileName);
      FPlugins.push_back(std::move(Plugin));
    }
    return true;
  }

  void Export() {
    FRun.Result = TDeployResult::Failed;
    if (!FitExportMethodToXcode())
      return;
    Step("export");
    std::string Refusal;
    const std::string ArchiveFolder = FPlace.Parent.ToolPath(ArchiveName(), Refusal);
    const std::string ExportFolder =
        ArchiveFolder.empty() ? "" : FPlace.Parent.ToolPath("", Refusal);
    const std::string Options =
        ExportFolder.empty() ? "" : FArchive.ToolPath("ExportOptions.plist", Refusal);
    if (Options.empty()) {
      FRun.Refuse(Refusal);
      return;
    }
    const std::string Params = "-exportArchive -archivePath " + OV::QuoteParam(ArchiveFolder) +
                               " -exportPath " + OV::QuoteParam(ExportFolder) +
                               " -exportOptionsPlist " + OV::QuoteParam(Options);
    TLogger::LogCmd(cXcodeBuild, Params);
    std::string Output;
    if (const int Code = OV::TRunProcessSync::Run(
            cXcodeBuild, Params, Output,
            OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Long)});
        Code != 0) {
      FRun.Messages = {"exportArchive failed:",
                       TToolRunner::Explain(cXcodeBuild, Params, Code, Output)};
      return;
    }
    FRun.Result = TDeployResult::Success;
    FRun.Messages = {"Successfully archived: " +
                     OV::TPathHelper::Combine(FPlace.NamedFolder,
                                              TDeployer::ChangeFileExt(FPlace.Name, ".ipa"))};
  }

  const TTargetInfo& FTarget;
  std::string FConfinement;
  TDeployRun& FRun;
  TBundlePlace FPlace;
  TFolderRemover FRemover;
  OV::TConfinedFolder FArchive;
  OV::TConfinedFolder FCopiedBundle;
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
  std::error_code Ec;
  const fs::path Resolved = fs::weakly_canonical(fs::absolute(ABundle, Ec), Ec);
  const OV::TConfinedFolder Bundle =
      Ec ? OV::TConfinedFolder() : OV::TConfinedFolder::Open(Resolved.string());
  std::vector<std::string> Folders;
  TDeployRun Ignored("GetPluginFolders");
  if (Bundle)
    FindPluginFolders(Bundle, Folders, Ignored);
  for (std::string& Folder : Folders)
    Folder = OV::TPathHelper::Combine(WithoutTrailingSeparators(ABundle), Folder);
  return Folders;
}

void TDeployer::SetStepHookForTests(std::function<void(const std::string& AStep)> AHook) {
  StepHook() = std::move(AHook);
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
    const int Code = OV::TRunProcessSync::Run(
        cCodesign, Params, AOutput,
        OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Minutes)});
    AOutput = TToolRunner::Explain(cCodesign, Params, Code, AOutput);
    Signed = Code == 0;
  }
  if (!AOutput.empty())
    TLogger::Log("> AOutput: " + AOutput);
  return Signed;
}

TDeployResult TDeployer::InstallIOS(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                    const std::string& AConfinement) {
  TDeployRun Run("InstallIOS");
  std::string Message;
  if (!TXcode::CheckDeviceID(ATargetInfo.DeviceID, Message) ||
      !TXcode::CheckDeviceReady(ATargetInfo.DeviceID, Message)) {
    Run.Refuse(Message);
    return Run.Finish(AOutput);
  }
  TBundleClaim Claim(ATargetInfo.FileName);
  if (!Claim.Held()) {
    Run.Refuse(InProgressMessage(ATargetInfo.FileName));
    return Run.Finish(AOutput);
  }
  // Signing the extensions and the transfer to the device take minutes on a large app.
  const OV::TKeepAwake Awake;
  TBundlePlace Place;
  TFolderRemover Remover;
  if (!OpenBundle(ATargetInfo, AConfinement, Place, Run) || !CheckFrameworks(Place.Bundle, Run))
    return Run.Finish(AOutput);
  const OV::TConfinedFolder Working =
      MakeWorkingFolder(Place.Parent, Place.Stem() + ".working", Remover, Run);
  std::vector<TPluginInfo> Found;
  if (!Working || !DiscoverPlugins(Place.Bundle, Working, Found, Run))
    return Run.Finish(AOutput);

  std::vector<TPluginInfo> Plugins;
  for (TPluginInfo& Plugin : Found) {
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
    SignPlugins(Place.Bundle, Working, Plugins, Run);
  if (!Run.Messages.empty())
    return Run.Finish(AOutput);
  Step("install");
  std::string Refusal;
  const std::string Bundle = Place.Parent.ToolPath(Place.Name, Refusal);
  if (Bundle.empty()) {
    Run.Refuse(Refusal);
    return Run.Finish(AOutput);
  }
  const std::string Params = TXcode::InstallAppParams(ATargetInfo.DeviceID, Bundle);
  TLogger::LogCmd(cXcrun, Params);
  std::string Output;
  if (const int Code = OV::TRunProcessSync::Run(
          cXcrun, Params, Output,
          OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Minutes)});
      Code == 0) {
    Run.Result = TDeployResult::Success;
    Run.Messages = {"Successfully installed: " + ATargetInfo.FileName};
  } else {
    Run.Messages = {TToolRunner::Explain(cXcrun, Params, Code, Output)};
  }
  return Run.Finish(AOutput);
}

TDeployResult TDeployer::ArchiveIPA(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                    const std::string& AConfinement) {
  TDeployRun Run("ArchiveIPA");
  TBundleClaim Claim(ATargetInfo.FileName);
  if (!Claim.Held()) {
    Run.Refuse(InProgressMessage(ATargetInfo.FileName));
    return Run.Finish(AOutput);
  }
  // xcodebuild's archive and export take minutes on a large app.
  const OV::TKeepAwake Awake;
  {
    TArchiveBuilder Builder(ATargetInfo, AConfinement, Run);
    Builder.Build();
  }
  return Run.Finish(AOutput);
}

TDeployResult TDeployer::DeployIOS(const TAppReference& ABundle, const std::string& ADeviceID,
                                   int ABuildKind, std::string& AOutput) {
  if (!ABundle) {
    AOutput = ABundle.Refusal();
    return TDeployResult::Failed;
  }
  TTargetInfo Target;
  Target.User = ABundle.User();
  Target.Profile = ABundle.Profile();
  Target.FileName = ABundle.Path();
  Target.DeviceID = ADeviceID;
  Target.BuildKind = ABuildKind;
  return DeployIOS(Target, AOutput, ABundle.ConfinedFolder());
}

bool TDeployer::IsKnownBuildKind(int ABuildKind) {
  return ABuildKind >= static_cast<int>(TBuildKind::ArchiveAppStore) &&
         ABuildKind <= static_cast<int>(TBuildKind::Install);
}

TDeployResult TDeployer::DeployIOS(const TTargetInfo& ATargetInfo, std::string& AOutput,
                                   const std::string& AConfinement) {
  switch (static_cast<TBuildKind>(ATargetInfo.BuildKind)) {
  case TBuildKind::ArchiveAppStore:
  case TBuildKind::ArchiveAdHoc:
    return ArchiveIPA(ATargetInfo, AOutput, AConfinement);
  case TBuildKind::Install:
    return InstallIOS(ATargetInfo, AOutput, AConfinement);
  }
  AOutput = "Unknown build type";
  return TDeployResult::Failed;
}

} // namespace Tavro
