#pragma once

#include "OV.RunProcess.h"
#include "Tavro.API.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The provisioning profiles installed in the user's Library: found by scanning the profile
// folders, their signed content read in this process (or with `security cms -D -i` where that
// reading fails), read into TProfile records.
namespace Tavro {

using TProfilesFetchCompleteProc = std::function<void(const TProfiles& AProfiles)>;

class TProfileComparerByName {
public:
  // ProfileName of the two compared without regard to ASCII letter case: negative, zero or
  // positive.
  static int Compare(const TProfile& ALeft, const TProfile& ARight);
  bool operator()(const TProfile& ALeft, const TProfile& ARight) const {
    return Compare(ALeft, ARight) < 0;
  }
};

class TProfileHelper {
public:
  // "Temp/<profile file name>.plist" in the application documents folder; empty when the profile
  // has no file.
  static std::string GetPlistFileName(const TProfile& AProfile);
  // A name next to GetPlistFileName that no other decoding uses (the profile's name with a
  // unique part before ".plist"), so that decodings running at the same time never share a file.
  // Empty when the profile has no file.
  static std::string NewPlistFileName(const TProfile& AProfile);
};

// The synchronous operations run on the caller's thread and keep nothing between calls, so
// concurrent callers are independent. An instance keeps the list of its last fetch for change
// detection; its asynchronous fetch decodes one profile after another on the runner's thread.
class TProfilesFetcher {
public:
  TProfilesFetcher();
  // Events of a decoding still running are dropped; its child runs on unobserved.
  ~TProfilesFetcher();
  TProfilesFetcher(const TProfilesFetcher&) = delete;
  TProfilesFetcher& operator=(const TProfilesFetcher&) = delete;

  // Every installed profile in scanning order, each with OnMac, without those of the second folder
  // whose UUID the first folder has too. Files decoded by an earlier call that have not changed
  // since (same file, size and times) are not decoded again; the others are decoded in parallel.
  // Calls at the same time share one scan. AGeneration, when given, gets a number that stays the
  // same from one call to the next only while the list does (see TProfileCache::List).
  static TProfiles FetchSynch(uint64_t* AGeneration = nullptr);
  // FetchSynch without the entries that could not be read (their decoding failed and was logged):
  // what the IDE is given, which would otherwise take such an entry, with no name and no dates,
  // for a profile.
  static TProfiles FetchReadable(uint64_t* AGeneration = nullptr);
  // Forgets the decoded profiles that FetchSynch keeps.
  static void ForgetDecodedProfiles();
  // The first profile of FetchReadable that fits (see ProfileFits) and has not expired, or else
  // the first that fits; false and an empty AProfile when none does.
  static bool FetchSingleProfile(const std::string& ABundleId, TProfileKind AProfileKind,
                                 TProfile& AProfile);
  // The one profile file AFileName; its entitlements are also kept in AEntitlementsFileName as a
  // property list when that is not empty. An empty record, without running anything, when the
  // file does not exist.
  static TProfile FetchSingleProfile(const std::string& AFileName,
                                     const std::string& AEntitlementsFileName);
  // The file of the profile that fits, in the compressed-text encoding; false and an empty text
  // when none fits.
  static bool FetchFile(const std::string& ABundleId, TProfileKind AProfileKind,
                        std::string& ABase64Text);

  // Asynchronous fetch. When the installed files changed since the last fetch, they are decoded
  // on a worker (those that only the tool can read one after the other on the runner's thread),
  // sorted by name, and ACompletionHandler gets them there. Otherwise it gets the cached list at
  // once, on this thread; when every file was removed, it gets the empty list at once. Exactly one
  // call per fetch. A fetch must not start while the previous one is still decoding.
  void Fetch(TProfilesFetchCompleteProc ACompletionHandler);
  // Synchronous fetch with the same change detection; the cached list (not sorted).
  TProfiles Fetch();
  enum class TDeleteResult {
    // The file went to the Trash (or did not exist any more); the entry is dropped.
    Trashed,
    // There is no Trash for the file, so it was deleted for good; the entry is dropped.
    Deleted,
    // The file could not be moved nor deleted; the entry stays.
    Failed,
  };
  // Moves the file of Profiles()[AIndex] to the Trash, or deletes it where there is none, and
  // drops the entry; AError, when given, says why a file stayed or was not trashed. Raises
  // ERangeError for an index outside the list.
  TDeleteResult DeleteProfile(int AIndex, std::string* AError = nullptr);
  const TProfiles& Profiles() const { return FProfiles; }

  // The folder new profiles go to: Xcode's "Developer/Xcode/UserData/Provisioning Profiles" in
  // the user's Library, or "MobileDevice/Provisioning Profiles" there when Xcode's does not exist.
  static std::string GetProfilesPath();
  // The folders that are scanned, in scanning order: Xcode's, then "MobileDevice/Provisioning
  // Profiles", which Xcode still reads.
  static std::vector<std::string> GetProfilesPaths();
  // One undecoded entry per profile file of GetProfilesPaths, folder after folder, each folder's
  // ".mobileprovision" files, then its ".provisionprofile" files, each in name order; with
  // FileName and FileDateTime.
  static TProfiles GetProfiles();
  // Drops the decoded profiles of the second folder whose UUID one of the first folder has.
  static void DropRepeatedProfiles(TProfiles& AProfiles);
  // Whether AScan differs from ACache in length, or holds a file that ACache lacks or has with
  // another time stamp.
  static bool AreProfilesChanged(const TProfiles& AScan, const TProfiles& ACache);
  // Fills AProfile from a decoded profile (a property list); false when the file is not one.
  static bool ParseProfile(const std::string& AFileName, TProfile& AProfile);
  // Whether AProfile is the one to use for an app ABundleId of kind AProfileKind: for
  // Development, a development profile for every app or for a prefix of ABundleId; otherwise
  // (and failing that) one of that kind whose BundleID ends with ABundleId.
  static bool ProfileFits(const TProfile& AProfile, const std::string& ABundleId,
                          TProfileKind AProfileKind);

private:
  static void ScanFolder(const std::string& AFolder, TProfiles& AScan);
  // Decodes FProfiles[FProfileIndex] on this thread.
  void FetchProfileSynch();
  // Starts an asynchronous fetch's decodings of FProfiles on a worker.
  void StartDecodings();
  // Reads every entry of FProfiles in this process, then has the tool decode the rest.
  void DecodeInProcessAndContinue();
  // Starts the tool's asynchronous decoding of FProfiles[FProfileIndex]; false when that entry
  // needs none or it did not start.
  bool FetchProfile();
  // Starts the decodings from FProfileIndex on; completes the fetch when none is left to start.
  void ContinueFetch();
  void RunProcessTerminatedHandler(OV::TBaseRunProcess* ASender, uint32_t AExitCode);
  void FinishFetch();
  void DoFetchCompleted();

  TProfilesFetchCompleteProc FCompletionHandler;
  TProfileComparerByName FProfileComparer;
  int FProfileIndex = 0;
  TProfiles FProfiles;
  // The files of the last fetch as scanned, before repeated profiles were dropped.
  TProfiles FScanned;
  // Per entry of FProfiles: whether reading it in this process failed, so the tool has to try.
  std::vector<char> FNeedsTool;
  std::unique_ptr<OV::TRunProcess> FRunProcess;
  // How many in-process decodings of fetches still run (a completion handler may start the
  // next fetch before its own decodings have returned), and whether the fetcher is going.
  std::mutex FTaskLock;
  std::condition_variable FTaskEnded;
  int FTasksRunning = 0;
  bool FClosing = false;
};

} // namespace Tavro
