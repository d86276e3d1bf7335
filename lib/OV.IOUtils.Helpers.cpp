#include "OV.IOUtils.Helpers.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace OV {

std::string TPathHelper::GetAppName() {
  return fs::path(Platform::ExecutablePath()).stem().string();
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
} // namespace

void TPathHelper::SetReadOnly(bool AReadOnly) {
  ReadOnly = AReadOnly;
}

bool TPathHelper::IsReadOnly() {
  return ReadOnly;
}

std::string TPathHelper::GetAppDocumentsPath(const std::string& AAppFolder) {
  const std::string Path = Combine(Combine(Platform::PublicFolder(), GetAppName()), AAppFolder);
  CreateUnlessReadOnly(Path);
  return Path;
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

#include "OV.SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace OV {

namespace {
std::string ErrnoText(const std::string& AWhat, const std::string& AFileName) {
  return AWhat + " " + AFileName + ": " + std::strerror(errno);
}
} // namespace

void TFileHelper::WriteAllTextAtomic(const std::string& AFileName, const std::string& AContent,
                                     unsigned AMode) {
  const fs::path Target(AFileName);
  const fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  // Appended rather than "." + name: GCC 12 warns of a false overlap in that form (-Wrestrict).
  std::string Hidden = ".";
  Hidden.append(Target.filename().string()).append(".XXXXXX");
  std::string Template = (Folder / Hidden).string();
  const int Fd = mkostemp(Template.data(), O_CLOEXEC);
  if (Fd < 0)
    throw EInOutError(ErrnoText("Cannot create a temporary file for", AFileName));
  bool Ok = fchmod(Fd, static_cast<mode_t>(AMode)) == 0;
  for (size_t Done = 0; Ok && Done < AContent.size();) {
    const ssize_t N = ::write(Fd, AContent.data() + Done, AContent.size() - Done);
    if (N < 0 && errno == EINTR)
      continue;
    Ok = N > 0;
    if (Ok)
      Done += static_cast<size_t>(N);
  }
  Ok = Ok && fsync(Fd) == 0;
  const std::string Failure = Ok ? "" : ErrnoText("Cannot write", AFileName);
  ::close(Fd);
  if (!Ok || ::rename(Template.c_str(), AFileName.c_str()) != 0) {
    const std::string Message = Ok ? ErrnoText("Cannot replace", AFileName) : Failure;
    ::unlink(Template.c_str());
    throw EInOutError(Message);
  }
}

bool TFileHelper::ReadAllText(const std::string& AFileName, std::string& AContent) {
  const int Fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0)
    return false;
  struct stat Info {};
  if (fstat(Fd, &Info) != 0 || S_ISDIR(Info.st_mode)) {
    ::close(Fd);
    return false;
  }
  std::string Content;
  Content.reserve(static_cast<size_t>(Info.st_size));
  char Buffer[1 << 16];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      ::close(Fd);
      if (N < 0)
        return false;
      break;
    }
    Content.append(Buffer, static_cast<size_t>(N));
  }
  AContent = std::move(Content);
  return true;
}

bool TFileHelper::AppendText(const std::string& AFileName, const std::string& AText) {
  const int Fd = ::open(AFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
