// Stands in for ditto where the notarization pipeline needs it: "ditto -c -k --keepParent SRC DST"
// writes a ZIP archive of SRC whose top entry is SRC's own name (a folder with everything below
// it, or a single file). Symbolic links are stored as links and permission bits are kept, as app
// bundles need both. Every other form says the tool is not available, like the generic stand-in.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

int NotAvailable() {
  std::fprintf(stderr, "ditto is not available on this platform\n");
  return 1;
}

int Fail(const std::string& AMessage) {
  std::fprintf(stderr, "ditto: %s\n", AMessage.c_str());
  return 1;
}

// The operands of the one supported form; false for any other form.
bool ParseArchiveForm(int argc, char** argv, std::string& ASource, std::string& ATarget) {
  const std::set<std::string> Required = {"-c", "-k", "--keepParent"};
  std::set<std::string> Seen;
  std::vector<std::string> Operands;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Required.count(Arg))
      Seen.insert(Arg);
    else if (!Arg.empty() && Arg[0] == '-')
      return false;
    else
      Operands.push_back(Arg);
  }
  if (Seen != Required || Operands.size() != 2)
    return false;
  ASource = Operands[0];
  ATarget = Operands[1];
  return true;
}

class TArchive {
public:
  explicit TArchive(const std::string& AFileName) {
    int Error = 0;
    FZip = zip_open(AFileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
    if (!FZip) {
      zip_error_t ZipError;
      zip_error_init_with_code(&ZipError, Error);
      FError = zip_error_strerror(&ZipError);
      zip_error_fini(&ZipError);
    }
  }
  ~TArchive() {
    if (FZip)
      zip_discard(FZip);
  }

  bool IsOpen() const { return FZip != nullptr; }
  const std::string& Error() const { return FError; }

  bool AddFolder(const std::string& AName, mode_t AMode) {
    const zip_int64_t Index = zip_dir_add(FZip, AName.c_str(), ZIP_FL_ENC_UTF_8);
    return Index >= 0 && SetMode(Index, S_IFDIR | (AMode & 07777));
  }

  bool AddFile(const std::string& AName, const std::string& APath, mode_t AMode) {
    zip_source_t* Source = zip_source_file(FZip, APath.c_str(), 0, -1);
    return Add(AName, Source) && SetMode(FLast, S_IFREG | (AMode & 07777)) &&
           zip_set_file_compression(FZip, static_cast<zip_uint64_t>(FLast), ZIP_CM_DEFLATE, 0) == 0;
  }

  bool AddLink(const std::string& AName, const std::string& ATarget) {
    FLinkTargets.push_back(ATarget);
    const std::string& Kept = FLinkTargets.back();
    zip_source_t* Source = zip_source_buffer(FZip, Kept.data(), Kept.size(), 0);
    return Add(AName, Source) && SetMode(FLast, S_IFLNK | 0755);
  }

  // Files are read here; libzip writes to a temporary file and renames it over the target.
  bool Close() {
    if (zip_close(FZip) != 0) {
      FError = zip_strerror(FZip);
      return false;
    }
    FZip = nullptr;
    return true;
  }

  std::string LastError() const { return FZip ? zip_strerror(FZip) : FError; }

private:
  zip_t* FZip = nullptr;
  std::string FError;
  zip_int64_t FLast = -1;
  // Buffers of link entries must stay in place until the archive is closed.
  std::deque<std::string> FLinkTargets;

  bool Add(const std::string& AName, zip_source_t* ASource) {
    if (!ASource)
      return false;
    FLast = zip_file_add(FZip, AName.c_str(), ASource, ZIP_FL_ENC_UTF_8);
    if (FLast < 0) {
      zip_source_free(ASource);
      return false;
    }
    return true;
  }

  bool SetMode(zip_int64_t AIndex, mode_t AMode) {
    return zip_file_set_external_attributes(FZip, static_cast<zip_uint64_t>(AIndex), 0,
                                            ZIP_OPSYS_UNIX,
                                            static_cast<zip_uint32_t>(AMode) << 16) == 0;
  }
};

bool AddEntry(TArchive& AArchive, const fs::path& APath, const std::string& AName) {
  struct stat Info;
  if (lstat(APath.c_str(), &Info) != 0)
    return false;
  if (S_ISLNK(Info.st_mode))
    return AArchive.AddLink(AName, fs::read_symlink(APath).string());
  if (S_ISREG(Info.st_mode))
    return AArchive.AddFile(AName, APath.string(), Info.st_mode);
  if (!S_ISDIR(Info.st_mode))
    return true;
  if (!AArchive.AddFolder(AName + "/", Info.st_mode))
    return false;
  // Sorted, so that the same folder always gives the same archive.
  std::vector<fs::path> Children;
  for (const auto& Entry : fs::directory_iterator(APath))
    Children.push_back(Entry.path());
  std::sort(Children.begin(), Children.end());
  for (const auto& Child : Children)
    if (!AddEntry(AArchive, Child, AName + "/" + Child.filename().string()))
      return false;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  // Like ditto itself, without arguments it answers its usage: the form it can run.
  if (argc < 2) {
    std::fprintf(stderr, "usage: ditto -c -k --keepParent <source> <archive>\n");
    return 1;
  }
  std::string Source, Target;
  if (!ParseArchiveForm(argc, argv, Source, Target))
    return NotAvailable();
  std::error_code Ec;
  if (!fs::exists(fs::symlink_status(Source, Ec)))
    return Fail(Source + ": No such file or directory");
  const fs::path SourcePath = fs::path(Source).lexically_normal();
  std::string TopName = SourcePath.filename().string();
  if (TopName.empty())
    TopName = SourcePath.parent_path().filename().string();
  TArchive Archive(Target);
  if (!Archive.IsOpen())
    return Fail(Target + ": " + Archive.Error());
  try {
    if (!AddEntry(Archive, SourcePath, TopName))
      return Fail(Source + ": " + Archive.LastError());
  } catch (const fs::filesystem_error& E) {
    return Fail(E.what());
  }
  if (!Archive.Close())
    return Fail(Target + ": " + Archive.Error());
  return 0;
}
