#include "OV.Zip.h"

#include "OV.SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <zip.h>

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

} // namespace

void TZipHelper::ZipDirectoryContents(const std::string& AZipFileName, const std::string& AFolder) {
  const auto Files = FilesBelow(AFolder);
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
  for (const auto& [Path, Name] : Files) {
    zip_source_t* Source = zip_source_file(Archive.get(), Path.c_str(), 0, -1);
    if (!Source)
      throw EInOutError(ArchiveError(Archive.get(), "Cannot read " + Path.string()));
    const zip_int64_t Index = zip_file_add(Archive.get(), Name.c_str(), Source, ZIP_FL_ENC_UTF_8);
    if (Index < 0) {
      zip_source_free(Source);
      throw EInOutError(ArchiveError(Archive.get(), "Cannot add " + Name));
    }
    zip_set_file_compression(Archive.get(), static_cast<zip_uint64_t>(Index), ZIP_CM_DEFLATE, 0);
  }
  // The files are read while the archive is written, at closing.
  if (zip_close(Archive.get()) != 0)
    throw EInOutError(ArchiveError(Archive.get(), "Cannot write " + AZipFileName));
  Archive.release();
}

} // namespace OV
