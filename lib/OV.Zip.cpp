#include "OV.Zip.h"

#include "OV.Deflate.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace OV {

namespace {

struct TArchiveCloser {
  void operator()(zip_t* AArchive) const { zip_discard(AArchive); }
};

std::string ArchiveError(zip_t* AArchive, const std::string& AWhat) {
  return AWhat + ": " + zip_strerror(AArchive);
}

bool LiesInside(const fs::path& APath, const fs::path& ARoot) {
  const fs::path Relative = APath.lexically_relative(ARoot);
  return !Relative.empty() && *Relative.begin() != "..";
}

// The regular files below AFolder in name order, as (full path, entry name).
std::vector<std::pair<fs::path, std::string>> FilesBelow(const fs::path& AFolder) {
  std::vector<std::pair<fs::path, std::string>> Files;
  std::error_code Ec;
  const fs::path Root = fs::canonical(AFolder, Ec);
  if (Ec)
    throw EInOutError("Cannot read " + AFolder.string() + ": " + Ec.message());
  for (fs::recursive_directory_iterator It(Root, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const fs::path Target = fs::canonical(It->path(), Ec);
    if (Ec || !LiesInside(Target, Root) || !fs::is_regular_file(Target, Ec))
      continue;
    Files.emplace_back(It->path(), It->path().lexically_relative(Root).generic_string());
  }
  if (Ec)
    throw EInOutError("Cannot read " + AFolder.string() + ": " + Ec.message());
  std::sort(Files.begin(), Files.end(),
            [](const auto& A, const auto& B) { return A.second < B.second; });
  return Files;
}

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

TPreparedEntry PrepareEntry(const fs::path& APath, const std::string& AName) {
  TPreparedEntry Entry;
  Entry.Name = AName;
  std::string Content;
  if (!TFileHelper::ReadAllText(APath.string(), Content))
    throw EInOutError("Cannot read " + APath.string());
  Entry.Size = Content.size();
  Entry.CRC = static_cast<zip_uint32_t>(crc32(0L, Z_NULL, 0));
  for (size_t Done = 0; Done < Content.size();) {
    const uInt Step = static_cast<uInt>(std::min<size_t>(Content.size() - Done, 1u << 30));
    Entry.CRC = static_cast<zip_uint32_t>(
        crc32(Entry.CRC, reinterpret_cast<const Bytef*>(Content.data() + Done), Step));
    Done += Step;
  }
  Entry.Data = TDeflate::Raw(Content.data(), Content.size());
  std::error_code Ec;
  const auto Written = fs::last_write_time(APath, Ec);
  Entry.MTime = Ec ? time(nullptr)
                   : std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(Written));
  return Entry;
}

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

} // namespace

void TZipHelper::ZipDirectoryContents(const std::string& AZipFileName, const std::string& AFolder) {
  const auto Files = FilesBelow(AFolder);
  std::vector<TPreparedEntry> Entries(Files.size());
  TDeflate::ParallelFor(
      Files.size(), [&](size_t I) { Entries[I] = PrepareEntry(Files[I].first, Files[I].second); });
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
