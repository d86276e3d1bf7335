#include "OV.IOUtils.Helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace OV {

std::string TPathHelper::GetAppName() {
  return cAppName;
}

std::string TPathHelper::GetHomePath() {
  if (const char* Home = std::getenv("HOME"); Home && *Home)
    return Home;
  if (const passwd* Entry = getpwuid(getuid()); Entry && Entry->pw_dir)
    return Entry->pw_dir;
  return "/";
}

std::string TPathHelper::Combine(const std::string& A, const std::string& B) {
  if (B.empty())
    return A;
  if (A.empty())
    return B;
  const bool ASlash = A.back() == '/';
  const bool BSlash = B.front() == '/';
  if (ASlash && BSlash)
    return A + B.substr(1);
  if (ASlash || BSlash)
    return A + B;
  return A + "/" + B;
}

namespace {
std::atomic<bool> ReadOnly{false};

void CreateUnlessReadOnly(const std::string& AFolder) {
  if (!ReadOnly)
    TDirectoryHelper::ForceDirectories(AFolder);
}

std::string AppDocumentsRoot() {
  return TPathHelper::Combine(Platform::PublicFolder(), TPathHelper::GetAppName());
}

// The folders from ARoot down to AFolder (below ARoot) made when missing, each owner-only; the
// folders above ARoot as the system makes them.
void CreateOwnerOnly(const std::string& ARoot, const std::string& AFolder) {
  if (ReadOnly)
    return;
  std::error_code Ec;
  if (!fs::exists(ARoot, Ec)) {
    fs::create_directories(fs::path(ARoot).parent_path(), Ec);
    ::mkdir(ARoot.c_str(), S_IRWXU);
  }
  fs::path Path(ARoot);
  for (const fs::path& Part : fs::path(AFolder).relative_path()) {
    if (Part.empty() || Part == ".")
      continue;
    Path /= Part;
    // An existing folder keeps its modes here: the narrowing at start deals with those.
    ::mkdir(Path.c_str(), S_IRWXU);
  }
}

bool IsBelow(const fs::path& APath, const fs::path& AFolder) {
  const auto [FolderEnd, PathAt] =
      std::mismatch(AFolder.begin(), AFolder.end(), APath.begin(), APath.end());
  return FolderEnd == AFolder.end() && PathAt != APath.end();
}

constexpr mode_t cGroupAndOthers = S_IRWXG | S_IRWXO;

// Narrows one folder or file; true when it was wider.
bool NarrowOne(const fs::path& APath, std::string& AError, size_t& ACount) {
  struct stat Info {};
  if (::lstat(APath.c_str(), &Info) != 0 || S_ISLNK(Info.st_mode) ||
      (Info.st_mode & cGroupAndOthers) == 0)
    return false;
  if (::chmod(APath.c_str(), Info.st_mode & 07700 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0) {
    if (AError.empty())
      AError = APath.string() + ": " + std::strerror(errno);
    return false;
  }
  ++ACount;
  return true;
}
} // namespace

void TPathHelper::SetReadOnly(bool AReadOnly) {
  ReadOnly = AReadOnly;
}

bool TPathHelper::IsReadOnly() {
  return ReadOnly;
}

std::string TPathHelper::GetAppDocumentsPath(const std::string& AAppFolder) {
  const std::string Root = AppDocumentsRoot();
  CreateOwnerOnly(Root, AAppFolder);
  return Combine(Root, AAppFolder);
}

unsigned TPathHelper::NewFileMode(const std::string& AFileName, unsigned AOtherwise) {
  std::error_code Ec;
  const fs::path File = fs::absolute(AFileName, Ec).lexically_normal();
  const fs::path Root = fs::absolute(AppDocumentsRoot(), Ec).lexically_normal();
  return IsBelow(File, Root) ? 0600u : AOtherwise;
}

size_t TPathHelper::NarrowAppDocuments(std::string& AError) {
  AError.clear();
  size_t Count = 0;
  const fs::path Root = AppDocumentsRoot();
  struct stat Info {};
  if (::lstat(Root.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))
    return 0;
  NarrowOne(Root, AError, Count);
  std::error_code Ec;
  for (fs::recursive_directory_iterator It(Root, fs::directory_options::skip_permission_denied, Ec),
       End;
       !Ec && It != End; It.increment(Ec))
    NarrowOne(It->path(), AError, Count);
  if (Ec && AError.empty())
    AError = Root.string() + ": " + Ec.message();
  return Count;
}

std::string TPathHelper::GetAppDocumentsFile(const std::string& AFileName,
                                             const std::string& AAppFolder) {
  return Combine(GetAppDocumentsPath(AAppFolder), AFileName);
}

std::string TPathHelper::GetAppSupportPath(const std::string& AFolder) {
  const std::string Path = Combine(Combine(Platform::AppSupportBase(), GetAppName()), AFolder);
  CreateUnlessReadOnly(Path);
  return Path;
}

std::string TPathHelper::GetAppSupportFile(const std::string& AFileName,
                                           const std::string& AFolder) {
  return Combine(GetAppSupportPath(AFolder), AFileName);
}

std::string TPathHelper::GetUserLibraryPath() {
  return Combine(GetHomePath(), "Library");
}

std::string TPathHelper::GetTempPath() {
  std::error_code Ec;
  const fs::path Temp = fs::temp_directory_path(Ec);
  return Ec ? std::string("/tmp") : Temp.string();
}

bool TPathHelper::PathExists(const std::string& APath) {
  std::error_code Ec;
  return !APath.empty() && fs::exists(APath, Ec);
}

bool TDirectoryHelper::Exists(const std::string& ADirectory) {
  std::error_code Ec;
  return !ADirectory.empty() && fs::is_directory(ADirectory, Ec);
}

bool TDirectoryHelper::ForceDirectories(const std::string& ADirectory) {
  std::error_code Ec;
  if (ADirectory.empty())
    return false;
  fs::create_directories(ADirectory, Ec);
  return fs::is_directory(ADirectory, Ec);
}

} // namespace OV

#include "OV.FileDescriptor.h"
#include "OV.SysUtils.h"

#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace OV {

namespace {
std::string ErrnoText(const std::string& AWhat, const std::string& AFileName) {
  return AWhat + " " + AFileName + ": " + std::strerror(errno);
}
} // namespace

TAtomicFileWriter::TAtomicFileWriter() = default;

TAtomicFileWriter::~TAtomicFileWriter() = default;

bool TAtomicFileWriter::Open(const std::string& AFileName, unsigned AMode) {
  if (AMode == cModeByFolder)
    AMode = TPathHelper::NewFileMode(AFileName);
  FFileName = AFileName;
  FError.clear();
  FFile = std::make_unique<QSaveFile>(QString::fromStdString(AFileName));
  if (!FFile->open(QIODevice::WriteOnly))
    return Fail("Cannot create a temporary file for");
  // The bits asked for, whatever the umask and whatever the file had before.
  if (::fchmod(FFile->handle(), static_cast<mode_t>(AMode)) != 0) {
    FError = ErrnoText("Cannot write", AFileName);
    FFile.reset();
    return false;
  }
  return true;
}

bool TAtomicFileWriter::Write(std::string_view AData) {
  if (!FFile)
    return false;
  if (FFile->write(AData.data(), static_cast<qint64>(AData.size())) ==
      static_cast<qint64>(AData.size()))
    return true;
  return Fail("Cannot write");
}

bool TAtomicFileWriter::Commit() {
  if (!FFile)
    return false;
  // Buffered data reaches the temporary file first, so that a full disk reads as what it is.
  if (!FFile->flush())
    return Fail("Cannot write");
  if (!FFile->commit())
    return Fail("Cannot replace");
  FFile.reset();
  return true;
}

bool TAtomicFileWriter::Fail(const std::string& AWhat) {
  if (FError.empty())
    FError = AWhat + " " + FFileName + ": " + FFile->errorString().toStdString();
  // Without a commit the temporary file goes, and the file stays as it was.
  FFile.reset();
  return false;
}

void TFileHelper::WriteAllTextAtomic(const std::string& AFileName, const std::string& AContent,
                                     unsigned AMode) {
  TAtomicFileWriter File;
  if (!File.Open(AFileName, AMode) || !File.Write(AContent) || !File.Commit())
    throw EInOutError(File.ErrorText());
}

namespace {

const char* KindOfFile(mode_t AMode) {
  if (S_ISDIR(AMode))
    return "a folder";
  if (S_ISFIFO(AMode))
    return "a FIFO";
  if (S_ISCHR(AMode))
    return "a character device";
  if (S_ISBLK(AMode))
    return "a block device";
  if (S_ISSOCK(AMode))
    return "a socket";
  return "not a file";
}

TBoundedRead Unreadable(std::string AReason, bool ANotARegularFile) {
  return {TBoundedRead::TOutcome::Unreadable, std::move(AReason), ANotARegularFile};
}

std::string SizeText(uintmax_t ABytes) {
  return std::to_string(ABytes) + " bytes";
}

} // namespace

TBoundedRead TFileHelper::ReadSmallFile(const std::string& AFileName, std::string& AContent,
                                        size_t AMax) {
  AContent.clear();
  const TFileDescriptor File(
      ::open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!File) {
    const int Error = errno;
    struct stat Link {};
    if (Error == ENOENT && ::lstat(AFileName.c_str(), &Link) != 0)
      return {};
    if (Error == ENOENT && S_ISLNK(Link.st_mode))
      return Unreadable("it is a symbolic link to a file that does not exist", true);
    // A path through a file or through a loop of links leads to no regular file either.
    return Unreadable(std::strerror(Error), Error == ENOTDIR || Error == ELOOP);
  }
  struct stat Info {};
  if (::fstat(File.Get(), &Info) != 0)
    return Unreadable(std::strerror(errno), false);
  if (!S_ISREG(Info.st_mode))
    return Unreadable(std::string("it is ") + KindOfFile(Info.st_mode) + ", not a regular file",
                      true);
  const auto TooLarge = [AMax](uintmax_t ASize) {
    return Unreadable("it is larger than " + SizeText(AMax) + " (" + SizeText(ASize) + ")", true);
  };
  if (static_cast<uintmax_t>(Info.st_size) > AMax)
    return TooLarge(static_cast<uintmax_t>(Info.st_size));
  std::string Content;
  // ReadAll leaves errno alone when it stops at the bound: the file grew while it was read.
  errno = 0;
  if (!TDescriptorHelper::ReadAll(File.Get(), Content, AMax)) {
    if (errno == 0)
      return Unreadable("it is larger than " + SizeText(AMax), true);
    return Unreadable(std::strerror(errno), false);
  }
  AContent = std::move(Content);
  return {TBoundedRead::TOutcome::Read, "", false};
}

bool TFileHelper::ReadAllText(const std::string& AFileName, std::string& AContent) {
  std::string Content;
  if (!ReadSmallFile(AFileName, Content, SIZE_MAX).IsRead())
    return false;
  AContent = std::move(Content);
  return true;
}

bool TFileHelper::AppendText(const std::string& AFileName, const std::string& AText) {
  const int Fd = ::open(AFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                        static_cast<mode_t>(TPathHelper::NewFileMode(AFileName, 0666)));
  if (Fd < 0)
    return false;
  bool Ok = true;
  for (size_t Done = 0; Ok && Done < AText.size();) {
    const ssize_t N = ::write(Fd, AText.data() + Done, AText.size() - Done);
    if (N < 0 && errno == EINTR)
      continue;
    Ok = N > 0;
    if (Ok)
      Done += static_cast<size_t>(N);
  }
  return ::close(Fd) == 0 && Ok;
}

std::string TFileHelper::UnusedName(const std::string& AFileName, const std::string& ASuffix) {
  std::error_code Ec;
  std::string Candidate = AFileName + ASuffix;
  for (int N = 1; fs::exists(fs::symlink_status(Candidate, Ec)); ++N)
    Candidate = AFileName + ASuffix + "." + std::to_string(N);
  return Candidate;
}

} // namespace OV
