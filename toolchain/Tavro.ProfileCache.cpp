#include "Tavro.ProfileCache.h"

#include "OV.FileTimes.h"
#include "OV.ThreadPool.h"
#include "Tavro.Logger.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace Tavro {

bool TFileStamp::Read(const std::string& AFileName, TFileStamp& AStamp) {
  struct stat Info {};
  if (::stat(AFileName.c_str(), &Info) != 0)
    return false;
  AStamp.Device = static_cast<uint64_t>(Info.st_dev);
  AStamp.Inode = static_cast<uint64_t>(Info.st_ino);
  AStamp.Size = static_cast<int64_t>(Info.st_size);
  const OV::TFileTime Modified = OV::TFileTimes::Modified(Info);
  const OV::TFileTime Changed = OV::TFileTimes::Changed(Info);
  AStamp.ModifiedSeconds = Modified.Seconds;
  AStamp.ModifiedNanoseconds = Modified.Nanoseconds;
  AStamp.ChangedSeconds = Changed.Seconds;
  AStamp.ChangedNanoseconds = Changed.Nanoseconds;
  return true;
}

TProfileCache::TProfileCache(TDecodeProc ADecode) : FDecode(std::move(ADecode)) {}

TProfiles TProfileCache::List(const TScanProc& AScan, uint64_t* AGeneration) {
  std::unique_lock Guard(FLock);
  // The first pass that starts from now on answers this call.
  const uint64_t Wanted = FPassesStarted + 1;
  while (FPassesEnded < Wanted) {
    if (FPassRunning) {
      FPassEnded.wait(Guard);
      continue;
    }
    FPassRunning = true;
    ++FPassesStarted;
    Guard.unlock();
    TProfiles List;
    bool DecodedAny = false;
    try {
      List = RunPass(AScan, DecodedAny);
    } catch (...) {
      Guard.lock();
      FPassRunning = false;
      ++FPassesEnded;
      FLastList.clear();
      ++FLastGeneration;
      FPassEnded.notify_all();
      throw;
    }
    Guard.lock();
    if (DecodedAny || !HaveSameFiles(List, FLastList))
      ++FLastGeneration;
    FLastList = std::move(List);
    FPassRunning = false;
    ++FPassesEnded;
    FPassEnded.notify_all();
  }
  if (AGeneration)
    *AGeneration = FLastGeneration;
  return FLastList;
}

bool TProfileCache::HaveSameFiles(const TProfiles& ALeft, const TProfiles& ARight) {
  return std::equal(ALeft.begin(), ALeft.end(), ARight.begin(), ARight.end(),
                    [](const TProfile& AOne, const TProfile& AOther) {
                      return AOne.FileName == AOther.FileName;
                    });
}

void TProfileCache::Clear() {
  std::lock_guard Guard(FLock);
  FEntries.clear();
}

size_t TProfileCache::Count() {
  std::lock_guard Guard(FLock);
  return FEntries.size();
}

// Runs while FPassRunning keeps every other pass out, so FEntries is read and replaced without
// the lock held during the decodings.
TProfiles TProfileCache::RunPass(const TScanProc& AScan, bool& ADecodedAny) {
  TProfiles Profiles = AScan();
  TEntries Previous;
  {
    std::lock_guard Guard(FLock);
    Previous.swap(FEntries);
  }
  std::vector<TFileStamp> Stamps(Profiles.size());
  std::vector<bool> Stamped(Profiles.size(), false);
  std::vector<TProfile*> ToDecode;
  for (size_t I = 0; I < Profiles.size(); ++I) {
    TProfile& Profile = Profiles[I];
    // Read before the decoding: a file that changes meanwhile no longer matches next time.
    Stamped[I] = TFileStamp::Read(Profile.FileName, Stamps[I]);
    const auto Cached = Previous.find(Profile.FileName);
    if (Stamped[I] && Cached != Previous.end() && Cached->second.Stamp == Stamps[I])
      Profile = Cached->second.Profile;
    else
      ToDecode.push_back(&Profile);
  }
  ADecodedAny = !ToDecode.empty();
  DecodeInParallel(ToDecode);
  TEntries Current;
  for (size_t I = 0; I < Profiles.size(); ++I) {
    // A file that could not be read is tried again next time: what stood in the way (the tool,
    // the folder for decodings) may have been mended meanwhile.
    if (!Stamped[I] || !Profiles[I].WasRead())
      continue;
    // An entry that came from the cache moves over as it is, instead of being copied again.
    auto Cached = Previous.extract(Profiles[I].FileName);
    if (!Cached.empty() && Cached.mapped().Stamp == Stamps[I])
      Current.insert(std::move(Cached));
    else
      Current[Profiles[I].FileName] = {Stamps[I], Profiles[I]};
  }
  {
    std::lock_guard Guard(FLock);
    FEntries.swap(Current);
  }
  return Profiles;
}

void TProfileCache::DecodeInParallel(std::vector<TProfile*>& AProfiles) {
  // The calling thread decodes too, with as many helpers as the compute pool has threads.
  OV::TThreadPool::ParallelFor(AProfiles.size(), [&](size_t I) {
    // An entry that cannot be decoded stays as scanned, as one the tool refused does.
    try {
      FDecode(*AProfiles[I]);
    } catch (const std::exception& E) {
      TLogger::Log("Cannot read the profile " + AProfiles[I]->FileName + ": " + E.what());
    }
  });
}

} // namespace Tavro
