#include "OV.Zip.h"

#include "OV.Deflate.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.OSLog.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace OV {

namespace {

struct TArchiveCloser {
  void operator()(zip_t* AArchive) const { zip_discard(AArchive); }
};

std::string ArchiveError(zip_t* AArchive, const std::string& AWhat) {
  return AWhat + ": " + zip_strerror(AArchive);
}

// Nesting beyond this is refused: no bundle needs it, and the walk keeps one descriptor open
// per level.
constexpr size_t cMaxDepth = 256;
// Folders stay open until the files found in them are read; the files found so far are read
// once this many folders are held, so a tree of many folders never runs out of descriptors.
constexpr size_t cMaxPendingFolders = 64;

using TSharedFolder = std::shared_ptr<const TFileDescriptor>;

// A regular file found below the packed folder, read later through its own folder's descriptor.
struct TFoundFile {
  TSharedFolder Folder;
  std::string Name;
  std::string EntryName;
};

// One file deflated ahead of the archive: libzip copies data that its source reports as
// deflated instead of compressing it again, which lets the files be compressed in parallel.
struct TPreparedEntry {
  std::string Name;
  std::string Data;
  zip_uint64_t Size = 0;
  zip_uint32_t CRC = 0;
  time_t MTime = 0;
  zip_uint64_t Position = 0;
  zip_error_t Error;
};

TPreparedEntry PrepareEntry(const std::string& AName, const std::string& AContent, time_t AMTime) {
  TPreparedEntry Entry;
  Entry.Name = AName;
  Entry.Size = AContent.size();
  Entry.CRC = static_cast<zip_uint32_t>(crc32(0L, Z_NULL, 0));
  for (size_t Done = 0; Done < AContent.size();) {
    const uInt Step = static_cast<uInt>(std::min<size_t>(AContent.size() - Done, 1u << 30));
    Entry.CRC = static_cast<zip_uint32_t>(
        crc32(Entry.CRC, reinterpret_cast<const Bytef*>(AContent.data() + Done), Step));
    Done += Step;
  }
  Entry.Data = TDeflate::Raw(AContent.data(), AContent.size());
  Entry.MTime = AMTime;
  return Entry;
}

void LogSkippedLink(const std::string& AEntryName) {
  TOSLog::d("Not packed: %s is a symbolic link", AEntryName.c_str());
}

std::string ReadError(const std::string& AEntryName, int AError) {
  return "Cannot read " + AEntryName + ": " + std::strerror(AError);
}

// Empty when the file has been swapped for a link since it was listed.
std::optional<TPreparedEntry> PrepareFoundFile(const TFoundFile& AFile) {
  const TFileDescriptor File = TDescriptorHelper::OpenFileAt(AFile.Folder->Get(), AFile.Name);
  const int OpenError = errno;
  if (!File && OpenError == ELOOP) {
    LogSkippedLink(AFile.EntryName);
    return std::nullopt;
  }
  if (!File)
    throw EInOutError(ReadError(AFile.EntryName, OpenError));
  std::string Content;
  if (!TDescriptorHelper::ReadAll(File.Get(), Content))
    throw EInOutError(ReadError(AFile.EntryName, errno));
  struct stat Stat;
  const time_t MTime = ::fstat(File.Get(), &Stat) == 0 ? Stat.st_mtime : time(nullptr);
  return PrepareEntry(AFile.EntryName, Content, MTime);
}

// Collects the regular files below a folder and prepares them in batches, holding the folders'
// descriptors only until their batch is done.
class TEntryCollector {
public:
  void Collect(const TSharedFolder& AFolder, const std::string& APrefix, size_t ADepth) {
    if (ADepth > cMaxDepth)
      throw EInOutError("Cannot pack " + APrefix + ": folders nested too deep");
    for (const auto& Name : TDescriptorHelper::ListFolder(AFolder->Get())) {
      const std::string EntryName = APrefix + Name;
      struct stat Stat;
      if (::fstatat(AFolder->Get(), Name.c_str(), &Stat, AT_SYMLINK_NOFOLLOW) != 0) {
        const int Error = errno;
        if (Error == ENOENT) // removed since the listing
          continue;
        throw EInOutError(ReadError(EntryName, Error));
      }
      if (S_ISLNK(Stat.st_mode))
        LogSkippedLink(EntryName);
      else if (S_ISDIR(Stat.st_mode))
        CollectSubfolder(AFolder, Name, EntryName, ADepth);
      else if (S_ISREG(Stat.st_mode))
        Add({AFolder, Name, EntryName});
    }
  }

  // Every file prepared, in entry name order.
  std::vector<TPreparedEntry> Finish() {
    PrepareWaiting();
    std::sort(FEntries.begin(), FEntries.end(),
              [](const auto& A, const auto& B) { return A.Name < B.Name; });
    return std::move(FEntries);
  }

private:
  std::vector<TFoundFile> FWaiting;
  std::vector<TPreparedEntry> FEntries;
  size_t FWaitingFolders = 0;

  void CollectSubfolder(const TSharedFolder& AParent, const std::string& AName,
                        const std::string& AEntryName, size_t ADepth) {
    TFileDescriptor Folder = TDescriptorHelper::OpenFolderAt(AParent->Get(), AName);
    const int Error = errno;
    if (!Folder && Error == ELOOP) {
      LogSkippedLink(AEntryName);
      return;
    }
    if (!Folder)
      throw EInOutError(ReadError(AEntryName, Error));
    Collect(std::make_shared<const TFileDescriptor>(std::move(Folder)), AEntryName + "/",
            ADepth + 1);
  }

  void Add(TFoundFile AFile) {
    if (FWaiting.empty() || FWaiting.back().Folder != AFile.Folder)
      ++FWaitingFolders;
    FWaiting.push_back(std::move(AFile));
    if (FWaitingFolders >= cMaxPendingFolders)
      PrepareWaiting();
  }

  void PrepareWaiting() {
    std::vector<std::optional<TPreparedEntry>> Prepared(FWaiting.size());
    TThreadPool::ParallelFor(FWaiting.size(),
                             [&](size_t I) { Prepared[I] = PrepareFoundFile(FWaiting[I]); });
    for (auto& Entry : Prepared)
      if (Entry)
        FEntries.push_back(std::move(*Entry));
    FWaiting.clear();
    FWaitingFolders = 0;
  }
};

zip_int64_t ReadPrepared(void* AState, void* AData, zip_uint64_t ALength, zip_source_cmd_t ACmd) {
  auto& Entry = *static_cast<TPreparedEntry*>(AState);
  switch (ACmd) {
  case ZIP_SOURCE_OPEN:
    Entry.Position = 0;
    return 0;
  case ZIP_SOURCE_READ: {
    const zip_uint64_t Left = Entry.Data.size() - Entry.Position;
    const zip_uint64_t Count = std::min(Left, ALength);
    std::memcpy(AData, Entry.Data.data() + Entry.Position, Count);
    Entry.Position += Count;
    return static_cast<zip_int64_t>(Count);
  }
  case ZIP_SOURCE_CLOSE:
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_STAT: {
    auto* Stat = static_cast<zip_stat_t*>(AData);
    zip_stat_init(Stat);
    Stat->size = Entry.Size;
    Stat->comp_size = Entry.Data.size();
    Stat->crc = Entry.CRC;
    Stat->mtime = Entry.MTime;
    Stat->comp_method = ZIP_CM_DEFLATE;
    Stat->encryption_method = ZIP_EM_NONE;
    Stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&Entry.Error, AData, ALength);
  case ZIP_SOURCE_SUPPORTS:
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                          ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
  default:
    zip_error_set(&Entry.Error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

// libzip writes no file at all for an archive without entries, but a folder without files is
// still a folder that was packed: it gets the archive that lists nothing, which is its end record
// alone (signature, then zero counts, sizes, offset and comment length).
void WriteEmptyArchive(const std::string& AZipFileName) {
  static constexpr char cEndRecord[22] = {'P', 'K', 5, 6};
  try {
    TFileHelper::WriteAllTextAtomic(AZipFileName, std::string(cEndRecord, sizeof(cEndRecord)));
  } catch (const std::exception& E) {
    throw EInOutError("Cannot write " + AZipFileName + ": " + E.what());
  }
}

} // namespace

void TZipHelper::ZipDirectoryContents(const std::string& AZipFileName, const std::string& AFolder) {
  const TFileDescriptor Folder(::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Folder)
    throw EInOutError(ReadError(AFolder, errno));
  ZipDirectoryContentsAt(AZipFileName, Folder.Get());
}

namespace {

// Adds the sizes of the regular files below AFolderFd to ATotal, links left out as in packing,
// until ATotal passes ALimit.
void AddContentSize(int AFolderFd, size_t ADepth, uint64_t ALimit, uint64_t& ATotal) {
  if (ADepth > cMaxDepth)
    throw EInOutError("Cannot pack: folders nested too deep");
  for (const auto& Name : TDescriptorHelper::ListFolder(AFolderFd)) {
    if (ATotal > ALimit)
      return;
    struct stat Stat;
    if (::fstatat(AFolderFd, Name.c_str(), &Stat, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISREG(Stat.st_mode)) {
      ATotal += static_cast<uint64_t>(Stat.st_size);
    } else if (S_ISDIR(Stat.st_mode)) {
      const TFileDescriptor Folder = TDescriptorHelper::OpenFolderAt(AFolderFd, Name);
      if (Folder)
        AddContentSize(Folder.Get(), ADepth + 1, ALimit, ATotal);
    }
  }
}

} // namespace

uint64_t TZipHelper::ContentSizeAt(int AFolderFd, uint64_t ALimit) {
  uint64_t Total = 0;
  AddContentSize(AFolderFd, 0, ALimit, Total);
  return Total;
}

void TZipHelper::ZipDirectoryContentsAt(const std::string& AZipFileName, int AFolderFd) {
  // A descriptor of its own: the caller's stays open and untouched whatever happens here.
  TFileDescriptor Folder = TDescriptorHelper::OpenFolderAt(AFolderFd, "");
  if (!Folder)
    throw EInOutError(ReadError("the folder of " + AZipFileName, errno));
  TEntryCollector Collector;
  Collector.Collect(std::make_shared<const TFileDescriptor>(std::move(Folder)), "", 0);
  auto Entries = Collector.Finish();
  if (Entries.empty()) {
    WriteEmptyArchive(AZipFileName);
    return;
  }
  int Error = 0;
  std::unique_ptr<zip_t, TArchiveCloser> Archive(
      zip_open(AZipFileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error));
  if (!Archive) {
    zip_error_t Reason;
    zip_error_init_with_code(&Reason, Error);
    const std::string Message = zip_error_strerror(&Reason);
    zip_error_fini(&Reason);
    throw EInOutError("Cannot create " + AZipFileName + ": " + Message);
  }
  for (auto& Entry : Entries) {
    zip_error_init(&Entry.Error);
    zip_source_t* Source = zip_source_function(Archive.get(), &ReadPrepared, &Entry);
    if (!Source)
      throw EInOutError(ArchiveError(Archive.get(), "Cannot add " + Entry.Name));
    const zip_int64_t Index =
        zip_file_add(Archive.get(), Entry.Name.c_str(), Source, ZIP_FL_ENC_UTF_8);
    if (Index < 0) {
      zip_source_free(Source);
      throw EInOutError(ArchiveError(Archive.get(), "Cannot add " + Entry.Name));
    }
    zip_set_file_compression(Archive.get(), static_cast<zip_uint64_t>(Index), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(Archive.get()) != 0)
    throw EInOutError(ArchiveError(Archive.get(), "Cannot write " + AZipFileName));
  Archive.release();
}

} // namespace OV
