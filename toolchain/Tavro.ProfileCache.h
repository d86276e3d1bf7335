#pragma once

#include "Tavro.API.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tavro {

// What tells whether a file is still the one that was read: a file replaced, rewritten or only
// touched gets another stamp, even within one second.
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  int64_t ChangedSeconds = 0;
  int64_t ChangedNanoseconds = 0;

  // The stamp of the file AFileName leads to; false when there is none.
  static bool Read(const std::string& AFileName, TFileStamp& AStamp);
  bool operator==(const TFileStamp&) const = default;
};

// Decoded profiles kept between listings, keyed by file name and stamp, so that a listing decodes
// only the files that are new or changed, and the decodings it needs run in parallel.
// Listings that ask while another one runs wait for the pass after it and share that pass: a
// pass that started before they asked could miss a change they expect to see.
class TProfileCache {
public:
  // Fills in one scanned entry (FileName and FileDateTime set) from its file.
  using TDecodeProc = std::function<void(TProfile& AProfile)>;
  // Undecoded entries of the files to list, in listing order.
  using TScanProc = std::function<TProfiles()>;

  // As many decodings run at once as the compute pool has threads (one per core).
  explicit TProfileCache(TDecodeProc ADecode);

  // The decoded entries of one scan, in its order. Files whose stamp is still the one they had
  // when they were decoded come from the cache; the others are decoded and kept (unless they
  // could not be read, which are decoded again next time), and entries of files that the scan no
  // longer lists are forgotten. AGeneration, when given, gets the list's
  // generation: it stays the same from one list to the next only while the list does (the same
  // files in the same order, none of them decoded again), so that what is made from a list can
  // be kept and reused for as long as the generation holds.
  TProfiles List(const TScanProc& AScan, uint64_t* AGeneration = nullptr);
  // Forgets every decoded entry.
  void Clear();
  size_t Count();

private:
  struct TEntry {
    TFileStamp Stamp;
    TProfile Profile;
  };
  using TEntries = std::map<std::string, TEntry>;

  // ADecodedAny: whether any entry of the list was decoded rather than taken from the cache.
  TProfiles RunPass(const TScanProc& AScan, bool& ADecodedAny);
  static bool HaveSameFiles(const TProfiles& ALeft, const TProfiles& ARight);
  void DecodeInParallel(std::vector<TProfile*>& AProfiles);

  TDecodeProc FDecode;
  std::mutex FLock;
  std::condition_variable FPassEnded;
  bool FPassRunning = false;
  uint64_t FPassesStarted = 0;
  uint64_t FPassesEnded = 0;
  TProfiles FLastList;
  // Never 0, so that a caller can start from 0 for "nothing kept yet".
  uint64_t FLastGeneration = 1;
  TEntries FEntries;
};

} // namespace Tavro
