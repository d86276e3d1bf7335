#include "Tavro.Profiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include "OV.Base64.Helpers.h"
#include "OV.FileTimes.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"
#include "Tavro.Certificates.h"
#include "Tavro.Logger.h"
#include "Tavro.Plist.h"
#include "Tavro.ProfileCache.h"
#include "Tavro.ProfileDecoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cSecurityTool = "/usr/bin/security";
constexpr const char* cXcodeProfilesFolder = "Developer/Xcode/UserData/Provisioning Profiles";
constexpr const char* cDeviceProfilesFolder = "MobileDevice/Provisioning Profiles";
constexpr const char* cProfilePatterns[] = {"*.mobileprovision", "*.provisionprofile"};
constexpr const char* cDecodedProfilesFolder = "Temp";

std::string DecodeParams(const TProfile& AProfile) {
  return "cms -D -i " + OV::QuoteParam(AProfile.FileName);
}

// The time stamp that tells whether a profile file changed: its last modification, in local
// time. (Its last access would change whenever the file is read, by our own decoding too.)
OV::TDateTime FileTimeStamp(const std::string& AFileName) {
  struct stat Info {};
  if (::stat(AFileName.c_str(), &Info) != 0)
    return 0;
  const OV::TFileTime Modified = OV::TFileTimes::Modified(Info);
  const OV::TDateTime UTC = OV::UnixToDateTime(Modified.Seconds) +
                            static_cast<double>(Modified.Nanoseconds) / 1e9 / OV::cSecsPerDay;
  return OV::UTCToLocal(UTC);
}

bool EndsWith(const std::string& AText, const std::string& ASuffix) {
  return !ASuffix.empty() && AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return !APrefix.empty() && AText.compare(0, APrefix.size(), APrefix) == 0;
}

void RemoveFile(const std::string& AFileName) {
  if (!AFileName.empty())
    ::unlink(AFileName.c_str());
}

// The entitlement entries: the XML of the dictionary without the declaration, DOCTYPE and the
// opening plist and dict lines, and without the two closing lines, joined with CR LF.
std::string EntitlementLines(const std::string& AXML) {
  std::vector<std::string> Lines = OV::SplitLines(AXML);
  if (Lines.size() > 3)
    Lines.erase(Lines.begin(), Lines.begin() + 4);
  if (Lines.size() > 1)
    Lines.erase(Lines.end() - 2, Lines.end());
  std::string Text;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0)
      Text += "\r\n";
    Text += Lines[I];
  }
  return Text;
}

void ReadCertificates(IPlistDict& ARoot, TProfile& AProfile) {
  std::vector<OV::TBytes> Certificates;
  if (!ARoot.GetKeyValue("DeveloperCertificates", Certificates))
    return;
  for (const OV::TBytes& DER : Certificates) {
    TProfileCertificate Certificate;
    if (TCertificateHelper::SubjectSummaryOfDER(DER, Certificate.DisplayName))
      AProfile.Certificates.push_back(std::move(Certificate));
  }
}

// AProfile's entitlements text, and the dictionary it comes from (an empty one for a profile
// without entitlements), kept in AProfile's EntitlementsFileName when that is set.
void ReadEntitlements(IPlistDict& ARoot, TProfile& AProfile, IPlistDictPtr& AEntitlements) {
  if (!ARoot.GetKeyValue("Entitlements", AEntitlements) || !AEntitlements)
    AEntitlements = TPlistDict::CreateEmpty();
  const auto Dict = std::dynamic_pointer_cast<TPlistDict>(AEntitlements);
  AProfile.Entitlements = Dict ? EntitlementLines(Dict->ToXML()) : std::string();
  if (!AProfile.EntitlementsFileName.empty())
    AEntitlements->SaveToFile(AProfile.EntitlementsFileName);
}

// The application identifier without the team prefix: the first "<prefix>." goes.
std::string BundleIDOf(std::string AAppIdentifier, const std::vector<std::string>& APrefixes) {
  if (APrefixes.empty())
    return AAppIdentifier;
  const std::string Prefix = APrefixes.front() + ".";
  if (const size_t Pos = AAppIdentifier.find(Prefix); Pos != std::string::npos)
    AAppIdentifier.erase(Pos, Prefix.size());
  return AAppIdentifier;
}

std::string TrimLineBreaks(std::string AText) {
  while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r'))
    AText.pop_back();
  return AText;
}

// Logs why a profile could not be decoded: what the tool wrote, or its exit code when it wrote
// nothing.
void LogDecodingFailure(const TProfile& AProfile, const std::string& ADecodedFileName,
                        const std::string& AErrorOutput, int AExitCode) {
  std::string Text;
  OV::TFileHelper::ReadAllText(ADecodedFileName, Text);
  Text = TrimLineBreaks(Text);
  const std::string Error = TrimLineBreaks(AErrorOutput);
  const std::string Failed = std::string(cSecurityTool) +
                             " failed with exit code: " + std::to_string(AExitCode) + " - " +
                             AProfile.FileName;
  // A tool that did not end by itself (not started, killed, out of time) or whose output was not
  // kept: the line says which profile it was and, first, what happened, which standard error
  // ends with; what the tool wrote comes after, as the log may cut it.
  if (AExitCode < 0 || AExitCode > 128)
    Text =
        Error.empty() && Text.empty()
            ? Failed
            : Failed + ": " + (Error.empty() ? Text : Error + (Text.empty() ? "" : " - " + Text));
  else if (Text.empty())
    Text = Error.empty() ? Failed : Error;
  TLogger::Log(Text, TLogLevel::Normal);
}

// Decodes AProfile's file into ADecoded with the security tool; false (and the failure logged)
// when the tool fails.
bool DecodeWithTool(const TProfile& AProfile, const std::string& ADecoded) {
  std::string ErrorOutput;
  const int ExitCode = OV::TRunProcessSync::RunRedir(
      cSecurityTool, DecodeParams(AProfile), ADecoded,
      OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)}, &ErrorOutput);
  if (ExitCode == 0)
    return true;
  LogDecodingFailure(AProfile, ADecoded, ErrorOutput, ExitCode);
  return false;
}

// Decodes AProfile's file into a file of its own, reads it into AProfile and removes it again.
// The envelope is read in this process; the tool only gets the files that reading refuses.
void DecodeProfileSynch(TProfile& AProfile) {
  AProfile.States.Include(TProfileState::OnMac);
  const std::string Decoded = TProfileHelper::NewPlistFileName(AProfile);
  if (Decoded.empty())
    return;
  // The folder is made on demand; a file or a link to nothing in its place leaves none.
  const std::string Folder = fs::path(Decoded).parent_path().string();
  if (!OV::TDirectoryHelper::Exists(Folder)) {
    TLogger::Log("The profile " + AProfile.FileName +
                     " cannot be decoded: the folder for decoded profiles " + Folder +
                     " is not a folder; remove what is there. The profile is left out of the "
                     "profile lists",
                 TLogLevel::Error);
    return;
  }
  const bool Decodes = TProfileDecoder::DecodeToFile(AProfile.FileName, Decoded) ||
                       DecodeWithTool(AProfile, Decoded);
  if (Decodes && !TProfilesFetcher::ParseProfile(Decoded, AProfile))
    TLogger::Log("The decoded profile " + AProfile.FileName + " is not a property list");
  RemoveFile(Decoded);
  if (!AProfile.WasRead())
    TLogger::Log("The profile " + AProfile.FileName +
                     " could not be read; it is left out of the profile lists",
                 TLogLevel::Error);
}

// Reads AProfile's envelope in this process into a decoded-profile file of its own, and that file
// into AProfile; false, with AProfile as it was, when the envelope could not be read.
bool DecodeInProcess(TProfile& AProfile) {
  const std::string Decoded = TProfileHelper::NewPlistFileName(AProfile);
  if (Decoded.empty() || !TProfileDecoder::DecodeToFile(AProfile.FileName, Decoded))
    return false;
  TProfilesFetcher::ParseProfile(Decoded, AProfile);
  RemoveFile(Decoded);
  return true;
}

// Decoded profiles stay between listings of the whole Library, which the HTTP service asks for
// again and again.
TProfileCache& SharedCache() {
  static TProfileCache Cache(DecodeProfileSynch);
  return Cache;
}

bool IsExpired(const TProfile& AProfile) {
  return AProfile.ExpirationDate != 0 && AProfile.ExpirationDate < OV::Now();
}

bool IsMacPlatform(const TProfile& AProfile) {
  return std::any_of(AProfile.Platforms.begin(), AProfile.Platforms.end(),
                     [](const std::string& APlatform) { return APlatform == "OSX"; });
}

} // namespace

// TProfileComparerByName

int TProfileComparerByName::Compare(const TProfile& ALeft, const TProfile& ARight) {
  return OV::CompareText(ALeft.ProfileName, ARight.ProfileName);
}

// TProfileHelper

std::string TProfileHelper::GetPlistFileName(const TProfile& AProfile) {
  if (AProfile.FileName.empty())
    return std::string();
  const fs::path Name = fs::path(AProfile.FileName).filename().replace_extension(".plist");
  // A process that only reads decodes in the temporary folder: the decoding is removed at once,
  // and the documents folder stays as it was.
  if (OV::TPathHelper::IsReadOnly())
    return OV::TPathHelper::Combine(OV::TPathHelper::GetTempPath(), Name.string());
  return OV::TPathHelper::GetAppDocumentsFile(Name.string(), cDecodedProfilesFolder);
}

std::string TProfileHelper::NewPlistFileName(const TProfile& AProfile) {
  // Unique among the decodings of this process by the counter and among running processes by
  // the process id. The file is not made here: the tool's output then lands under a new name
  // instead of replacing a file, which file systems such as ext4 would flush to disk at once.
  static std::atomic<uint64_t> Counter{0};
  const std::string Plain = GetPlistFileName(AProfile);
  if (Plain.empty())
    return Plain;
  const std::string Suffix = ".plist";
  return Plain.substr(0, Plain.size() - Suffix.size()) + "." + std::to_string(::getpid()) + "-" +
         std::to_string(++Counter) + Suffix;
}

// TProfilesFetcher

TProfilesFetcher::TProfilesFetcher() : FRunProcess(std::make_unique<OV::TRunProcess>()) {
  FRunProcess->SetOnProcessOutput([](OV::TBaseRunProcess*, const std::string&) {});
  FRunProcess->SetOnProcessTerminated([this](OV::TBaseRunProcess* ASender, uint32_t AExitCode) {
    RunProcessTerminatedHandler(ASender, AExitCode);
  });
}

TProfilesFetcher::~TProfilesFetcher() {
  // The in-process decodings of a fetch use this fetcher to the end, and may start the runner.
  {
    std::unique_lock Guard(FTaskLock);
    FClosing = true;
    FTaskEnded.wait(Guard, [this] { return FTasksRunning == 0; });
  }
  // Waits for a termination handler that is running now, while FRunProcess and everything else
  // it uses still stand; none is raised afterwards. (Resetting the pointer alone clears it
  // before the runner waits, under the feet of the running handler.)
  FRunProcess->DetachEvents();
  FRunProcess.reset();
}

std::string TProfilesFetcher::GetProfilesPath() {
  const std::string Library = OV::TPathHelper::GetUserLibraryPath();
  const std::string Xcode = OV::TPathHelper::Combine(Library, cXcodeProfilesFolder);
  if (OV::TDirectoryHelper::Exists(Xcode))
    return Xcode;
  return OV::TPathHelper::Combine(Library, cDeviceProfilesFolder);
}

std::vector<std::string> TProfilesFetcher::GetProfilesPaths() {
  const std::string Library = OV::TPathHelper::GetUserLibraryPath();
  return {OV::TPathHelper::Combine(Library, cXcodeProfilesFolder),
          OV::TPathHelper::Combine(Library, cDeviceProfilesFolder)};
}

TProfiles TProfilesFetcher::GetProfiles() {
  TProfiles Scan;
  for (const std::string& Folder : GetProfilesPaths())
    ScanFolder(Folder, Scan);
  return Scan;
}

void TProfilesFetcher::DropRepeatedProfiles(TProfiles& AProfiles) {
  // Scanned entries are named by their folder joined with the file name, so the folder is a
  // prefix of the name (a listing of the whole Library runs this on every request).
  const std::string First = GetProfilesPaths().front() + "/";
  auto InFirstFolder = [&](const TProfile& AProfile) {
    return AProfile.FileName.size() > First.size() && AProfile.FileName.starts_with(First) &&
           AProfile.FileName.find('/', First.size()) == std::string::npos;
  };
  std::set<std::string> FirstUUIDs;
  for (const TProfile& Profile : AProfiles)
    if (!Profile.UUID.empty() && InFirstFolder(Profile))
      FirstUUIDs.insert(Profile.UUID);
  std::erase_if(AProfiles, [&](const TProfile& AProfile) {
    return !InFirstFolder(AProfile) && FirstUUIDs.contains(AProfile.UUID);
  });
}

void TProfilesFetcher::ScanFolder(const std::string& AFolder, TProfiles& AScan) {
  std::error_code Ec;
  if (!fs::is_directory(AFolder, Ec))
    return;
  std::vector<std::string> Files;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code TypeEc;
    if (It->is_regular_file(TypeEc))
      Files.push_back(It->path().filename().string());
  }
  // In name order, as the Finder lists a folder: the order in which the file system hands out
  // its entries differs between file systems and even between two copies of one folder.
  std::sort(Files.begin(), Files.end());
  for (const char* Pattern : cProfilePatterns) {
    for (const std::string& Name : Files) {
      if (::fnmatch(Pattern, Name.c_str(), 0) != 0)
        continue;
      TProfile Profile;
      Profile.FileName = OV::TPathHelper::Combine(AFolder, Name);
      Profile.FileDateTime = FileTimeStamp(Profile.FileName);
      AScan.push_back(std::move(Profile));
    }
  }
}

bool TProfilesFetcher::AreProfilesChanged(const TProfiles& AScan, const TProfiles& ACache) {
  if (AScan.size() != ACache.size())
    return true;
  for (const TProfile& Scanned : AScan) {
    int Index = -1;
    if (!TProfilesHelper::FindIndexFromFileName(ACache, Scanned.FileName, Index))
      return true;
    if (ACache[static_cast<size_t>(Index)].FileDateTime != Scanned.FileDateTime)
      return true;
  }
  return false;
}

bool TProfilesFetcher::ParseProfile(const std::string& AFileName, TProfile& AProfile) {
  const IPlistPtr Plist = TPlist::Create(AFileName);
  const IPlistDictPtr Root = Plist->GetDict();
  if (!Root)
    return false;
  std::string Text;
  std::vector<std::string> Strings;
  OV::TDateTime Date = 0;
  bool Flag = false;

  if (Root->GetKeyValue("AppIDName", Text))
    AProfile.AppID = Text;
  std::vector<std::string> Prefixes;
  Root->GetKeyValue("ApplicationIdentifierPrefix", Prefixes);
  if (Root->GetKeyValue("CreationDate", Date))
    AProfile.CreationDate = Date;
  if (Root->GetKeyValue("ExpirationDate", Date))
    AProfile.ExpirationDate = Date;
  if (Root->GetKeyValue("Name", Text))
    AProfile.ProfileName = Text;
  if (Root->GetKeyValue("Platform", Strings))
    AProfile.Platforms = Strings;
  AProfile.Kind = TProfileKind::AppStore;
  if (Root->GetKeyValue("ProvisionsAllDevices", Flag) && Flag)
    AProfile.Kind = TProfileKind::Enterprise;
  if (Root->GetKeyValue("TeamIdentifier", Strings))
    AProfile.TeamIdentifiers = Strings;
  if (Root->GetKeyValue("UUID", Text))
    AProfile.UUID = Text;
  ReadCertificates(*Root, AProfile);

  IPlistDictPtr Entitlements;
  ReadEntitlements(*Root, AProfile, Entitlements);
  Flag = false;
  Entitlements->GetKeyValue("get-task-allow", Flag);
  AProfile.TaskAllow = Flag;
  if (Root->GetKeyValue("ProvisionedDevices", Strings)) {
    AProfile.ProvisionedDevices = Strings;
    // macOS has no ad hoc distribution, and its development profiles carry no get-task-allow.
    const bool Development = AProfile.TaskAllow || IsMacPlatform(AProfile);
    AProfile.Kind = Development ? TProfileKind::Development : TProfileKind::AdHoc;
  }
  if (Entitlements->GetKeyValue("com.apple.developer.team-identifier", Text))
    AProfile.TeamIdentifier = Text;
  if (Entitlements->GetKeyValue("application-identifier", Text) ||
      Entitlements->GetKeyValue("com.apple.application-identifier", Text))
    AProfile.BundleID = BundleIDOf(Text, Prefixes);
  return true;
}

bool TProfilesFetcher::ProfileFits(const TProfile& AProfile, const std::string& ABundleId,
                                   TProfileKind AProfileKind) {
  const TProfileKind Kind = AProfile.GetProfileKind();
  if (AProfileKind == TProfileKind::Development && Kind == TProfileKind::Development) {
    std::string Prefix;
    if (EndsWith(AProfile.BundleID, ".*"))
      Prefix = AProfile.BundleID.substr(0, AProfile.BundleID.find_last_not_of('*') + 1);
    if (AProfile.BundleID == "*" || StartsWith(ABundleId, Prefix))
      return true;
  }
  return Kind == AProfileKind && EndsWith(AProfile.BundleID, ABundleId);
}

TProfiles TProfilesFetcher::FetchSynch(uint64_t* AGeneration) {
  TProfiles Profiles = SharedCache().List(&GetProfiles, AGeneration);
  DropRepeatedProfiles(Profiles);
  return Profiles;
}

TProfiles TProfilesFetcher::FetchReadable(uint64_t* AGeneration) {
  TProfiles Profiles = FetchSynch(AGeneration);
  std::erase_if(Profiles, [](const TProfile& AProfile) { return !AProfile.WasRead(); });
  return Profiles;
}

void TProfilesFetcher::ForgetDecodedProfiles() {
  SharedCache().Clear();
}

bool TProfilesFetcher::FetchSingleProfile(const std::string& ABundleId, TProfileKind AProfileKind,
                                          TProfile& AProfile) {
  AProfile = TProfile();
  const TProfiles Profiles = FetchReadable();
  const TProfile* Expired = nullptr;
  for (const TProfile& Profile : Profiles) {
    if (!ProfileFits(Profile, ABundleId, AProfileKind))
      continue;
    if (!IsExpired(Profile)) {
      AProfile = Profile;
      return true;
    }
    if (!Expired)
      Expired = &Profile;
  }
  if (!Expired)
    return false;
  AProfile = *Expired;
  return true;
}

TProfile TProfilesFetcher::FetchSingleProfile(const std::string& AFileName,
                                              const std::string& AEntitlementsFileName) {
  TProfile Profile;
  std::error_code Ec;
  if (AFileName.empty() || !fs::is_regular_file(AFileName, Ec))
    return Profile;
  Profile.FileName = AFileName;
  Profile.FileDateTime = FileTimeStamp(AFileName);
  Profile.EntitlementsFileName = AEntitlementsFileName;
  DecodeProfileSynch(Profile);
  return Profile;
}

bool TProfilesFetcher::FetchFile(const std::string& ABundleId, TProfileKind AProfileKind,
                                 std::string& ABase64Text) {
  ABase64Text.clear();
  TProfile Profile;
  if (!FetchSingleProfile(ABundleId, AProfileKind, Profile))
    return false;
  ABase64Text = OV::TBase64Helper::CompressEncodeFromFile(Profile.FileName);
  return true;
}

TProfiles TProfilesFetcher::Fetch() {
  TProfiles Scan = GetProfiles();
  if (AreProfilesChanged(Scan, FScanned)) {
    FScanned = Scan;
    FProfiles = std::move(Scan);
    for (FProfileIndex = 0; FProfileIndex < static_cast<int>(FProfiles.size()); ++FProfileIndex)
      FetchProfileSynch();
    DropRepeatedProfiles(FProfiles);
  }
  return FProfiles;
}

void TProfilesFetcher::FetchProfileSynch() {
  DecodeProfileSynch(FProfiles[static_cast<size_t>(FProfileIndex)]);
}

void TProfilesFetcher::Fetch(TProfilesFetchCompleteProc ACompletionHandler) {
  FCompletionHandler = std::move(ACompletionHandler);
  const TProfiles Scan = GetProfiles();
  const bool Changed = AreProfilesChanged(Scan, FScanned);
  FScanned = Scan;
  if (!Scan.empty() && Changed) {
    FProfiles = Scan;
    FProfileIndex = 0;
    StartDecodings();
  } else if (Changed) {
    FProfiles.clear();
    if (FCompletionHandler)
      FCompletionHandler(Scan);
  } else {
    DoFetchCompleted();
  }
}

void TProfilesFetcher::StartDecodings() {
  {
    std::lock_guard Guard(FTaskLock);
    ++FTasksRunning;
  }
  // Off the caller's thread, which is the window's: the completion comes from a worker as it
  // does from the runner. Without a worker the decodings run here.
  if (!OV::TThreadPool::Blocking().Post([this] { DecodeInProcessAndContinue(); }))
    DecodeInProcessAndContinue();
}

void TProfilesFetcher::DecodeInProcessAndContinue() {
  FNeedsTool.assign(FProfiles.size(), 0);
  OV::TThreadPool::ParallelFor(FProfiles.size(), [this](size_t I) {
    try {
      FNeedsTool[I] = !DecodeInProcess(FProfiles[I]);
    } catch (const std::exception& E) {
      TLogger::Log("Cannot read the profile " + FProfiles[I].FileName + ": " + E.what());
    }
  });
  bool Closing = false;
  {
    std::lock_guard Guard(FTaskLock);
    Closing = FClosing;
  }
  // The tool takes what could not be read here, one file after the other.
  if (!Closing)
    ContinueFetch();
  std::lock_guard Guard(FTaskLock);
  --FTasksRunning;
  FTaskEnded.notify_all();
}

bool TProfilesFetcher::FetchProfile() {
  if (!FNeedsTool[static_cast<size_t>(FProfileIndex)])
    return false;
  const TProfile& Profile = FProfiles[static_cast<size_t>(FProfileIndex)];
  const std::string Decoded = TProfileHelper::NewPlistFileName(Profile);
  if (Decoded.empty())
    return false;
  FRunProcess->SetCommandLine(cSecurityTool);
  FRunProcess->SetParams(DecodeParams(Profile));
  FRunProcess->SetOutputFileName(Decoded);
  FRunProcess->SetDeadline(OV::ToolDeadline(OV::TToolTime::Short));
  if (FRunProcess->Run())
    return true;
  RemoveFile(Decoded);
  return false;
}

void TProfilesFetcher::ContinueFetch() {
  // A decoding that cannot start leaves its entry as scanned; the fetch still ends with exactly
  // one completion.
  const int Count = static_cast<int>(FProfiles.size());
  for (; FProfileIndex < Count; ++FProfileIndex)
    if (FetchProfile())
      return;
  FinishFetch();
}

void TProfilesFetcher::RunProcessTerminatedHandler(OV::TBaseRunProcess*, uint32_t AExitCode) {
  const std::string Decoded = FRunProcess->OutputFileName();
  if (AExitCode == 0 && FProfileIndex < static_cast<int>(FProfiles.size()))
    ParseProfile(Decoded, FProfiles[static_cast<size_t>(FProfileIndex)]);
  RemoveFile(Decoded);
  ++FProfileIndex;
  ContinueFetch();
}

void TProfilesFetcher::FinishFetch() {
  DropRepeatedProfiles(FProfiles);
  std::sort(FProfiles.begin(), FProfiles.end(), FProfileComparer);
  DoFetchCompleted();
}

void TProfilesFetcher::DoFetchCompleted() {
  if (FCompletionHandler)
    FCompletionHandler(FProfiles);
}

namespace {

// The Trash of the file's volume (the Finder's on a Mac, the desktop's Trash folder elsewhere);
// where there is none, the file is deleted for good.
TProfilesFetcher::TDeleteResult TrashOrDelete(const std::string& AFileName, std::string* AError) {
  using enum TProfilesFetcher::TDeleteResult;
  std::error_code Ec;
  if (!fs::exists(fs::symlink_status(AFileName, Ec)))
    return Trashed;
  const QString Name = QString::fromStdString(AFileName);
  // The desktop's Trash lies in the data folder, which Qt expects to exist already.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  if (QString InTrash; QFile::moveToTrash(Name, &InTrash)) {
    if (QDir::isAbsolutePath(InTrash))
      return Trashed;
    // Without a usable Trash folder, Qt 6.4 puts "files/" and "info/" into the working folder and
    // calls that a success: the file comes back and is deleted instead.
    const QFileInfo Misplaced(InTrash);
    QFile::rename(Misplaced.absoluteFilePath(), Name);
    const QString Info = QDir::cleanPath(Misplaced.absolutePath() + "/../info");
    QFile::remove(Info + "/" + Misplaced.fileName() + ".trashinfo");
    // Only when they are empty, so that nothing of the working folder's own goes.
    QDir().rmdir(Misplaced.absolutePath());
    QDir().rmdir(Info);
  }
  if (fs::remove(AFileName, Ec)) {
    if (AError)
      *AError = "There is no Trash for " + AFileName + ", so it was deleted.";
    return Deleted;
  }
  if (AError)
    *AError = "Cannot delete " + AFileName + ": " + Ec.message();
  return Failed;
}

} // namespace

TProfilesFetcher::TDeleteResult TProfilesFetcher::DeleteProfile(int AIndex, std::string* AError) {
  if (AIndex < 0 || AIndex >= static_cast<int>(FProfiles.size()))
    throw OV::ERangeError("Profile index out of range (" + std::to_string(AIndex) + ")");
  const std::string FileName = FProfiles[static_cast<size_t>(AIndex)].FileName;
  const TDeleteResult Result = TrashOrDelete(FileName, AError);
  if (Result == TDeleteResult::Failed)
    return Result;
  std::error_code Ec;
  FProfiles.erase(FProfiles.begin() + AIndex);
  // A copy of the profile in the second folder stays, and the next fetch finds it.
  if (!fs::exists(FileName, Ec))
    std::erase_if(FScanned,
                  [&](const TProfile& AScanned) { return AScanned.FileName == FileName; });
  return Result;
}

} // namespace Tavro
