#include "OV.FileDescriptor.h"

#include "OV.SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OV {

namespace {

constexpr int cFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a name swapped for a FIFO after it was listed must not hang the open.
constexpr int cFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

struct TDirCloser {
  void operator()(DIR* ADir) const { closedir(ADir); }
};

std::vector<std::string> Components(const std::string& APath) {
  std::vector<std::string> Parts;
  for (size_t Start = 0; Start <= APath.size();) {
    const size_t End = std::min(APath.find('/', Start), APath.size());
    if (End > Start)
      Parts.push_back(APath.substr(Start, End - Start));
    Start = End + 1;
  }
  return Parts;
}

bool IsPlainName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos;
}

EInOutError ListError(int AError) {
  return EInOutError(std::string("Cannot list a folder: ") + std::strerror(AError));
}

// Linux answers ENOTDIR, not ELOOP, when O_DIRECTORY | O_NOFOLLOW meets a link.
bool IsLinkAt(int AFolderFd, const std::string& AName) {
  struct stat Stat;
  return ::fstatat(AFolderFd, AName.c_str(), &Stat, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(Stat.st_mode);
}

TFileDescriptor Refused(int AError) {
  errno = AError;
  return {};
}

} // namespace

TFileDescriptor::TFileDescriptor(TFileDescriptor&& AOther) noexcept
    : FFd(std::exchange(AOther.FFd, -1)) {}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FFd = std::exchange(AOther.FFd, -1);
  }
  return *this;
}

void TFileDescriptor::Close() {
  if (FFd < 0)
    return;
  const int Error = errno;
  ::close(FFd);
  FFd = -1;
  errno = Error;
}

TFileDescriptor TDescriptorHelper::OpenFolder(const std::string& AAbsolutePath) {
  if (AAbsolutePath.empty() || AAbsolutePath[0] != '/')
    return Refused(EINVAL);
  const TFileDescriptor Root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Root)
    return {};
  return OpenFolderAt(Root.Get(), AAbsolutePath);
}

TFileDescriptor TDescriptorHelper::OpenFolderAt(int AFolderFd, const std::string& ARelativePath) {
  const auto Parts = Components(ARelativePath);
  if (!std::all_of(Parts.begin(), Parts.end(), IsPlainName))
    return Refused(EINVAL);
  TFileDescriptor Current(::fcntl(AFolderFd, F_DUPFD_CLOEXEC, 0));
  if (!Current)
    return {};
  for (const auto& Part : Parts) {
    TFileDescriptor Next(::openat(Current.Get(), Part.c_str(), cFolderFlags));
    if (!Next) {
      const int Error = errno;
      return Refused(Error == ENOTDIR && IsLinkAt(Current.Get(), Part) ? ELOOP : Error);
    }
    Current = std::move(Next);
  }
  return Current;
}

TFileDescriptor TDescriptorHelper::OpenFileAt(int AFolderFd, const std::string& AName) {
  if (!IsPlainName(AName))
    return Refused(EINVAL);
  TFileDescriptor File(::openat(AFolderFd, AName.c_str(), cFileFlags));
  struct stat Stat;
  if (!File || ::fstat(File.Get(), &Stat) != 0)
    return {};
  if (S_ISDIR(Stat.st_mode))
    return Refused(EISDIR);
  if (!S_ISREG(Stat.st_mode))
    return Refused(EINVAL);
  return File;
}

std::vector<std::string> TDescriptorHelper::ListFolder(int AFolderFd) {
  // fdopendir takes the descriptor over, and a duplicate shares the read position with the
  // original: the listing starts from the top again.
  TFileDescriptor Copy(::fcntl(AFolderFd, F_DUPFD_CLOEXEC, 0));
  std::unique_ptr<DIR, TDirCloser> Dir(Copy ? ::fdopendir(Copy.Get()) : nullptr);
  if (!Dir)
    throw ListError(errno);
  Copy.Release();
  ::rewinddir(Dir.get());
  std::vector<std::string> Names;
  for (;;) {
    errno = 0;
    const dirent* Entry = ::readdir(Dir.get());
    if (!Entry)
      break;
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..")
      Names.push_back(Name);
  }
  if (errno != 0)
    throw ListError(errno);
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool TDescriptorHelper::ReadAll(int AFd, std::string& AContent, size_t AMax) {
  AContent.clear();
  struct stat Stat;
  if (::fstat(AFd, &Stat) == 0 && S_ISREG(Stat.st_mode) && Stat.st_size > 0 &&
      static_cast<uintmax_t>(Stat.st_size) <= AMax)
    AContent.reserve(static_cast<size_t>(Stat.st_size));
  char Buffer[1 << 16];
  for (;;) {
    const ssize_t Count = ::read(AFd, Buffer, sizeof Buffer);
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count < 0)
      return false;
    if (Count == 0)
      return true;
    if (static_cast<size_t>(Count) > AMax - AContent.size()) {
      AContent.clear();
      return false;
    }
    AContent.append(Buffer, static_cast<size_t>(Count));
  }
}

bool TDescriptorHelper::WriteAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t Count = ::write(AFd, AData.data(), AData.size());
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count <= 0)
      return false;
    AData.remove_prefix(static_cast<size_t>(Count));
  }
  return true;
}

bool TDescriptorHelper::SetCloseOnExec(int AFd) {
  const int Flags = ::fcntl(AFd, F_GETFD);
  if (Flags < 0)
    return false;
  return (Flags & FD_CLOEXEC) != 0 || ::fcntl(AFd, F_SETFD, Flags | FD_CLOEXEC) == 0;
}

size_t TDescriptorHelper::DescriptorLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
    return static_cast<size_t>(sysconf(_SC_OPEN_MAX));
  return static_cast<size_t>(Limit.rlim_cur);
}

size_t TDescriptorHelper::RaiseDescriptorLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    rlimit Raised = Limit;
    Raised.rlim_cur = Limit.rlim_max;
    // Some systems refuse an unlimited or very high soft limit; halving finds one they take.
    while (setrlimit(RLIMIT_NOFILE, &Raised) != 0 && Raised.rlim_cur / 2 > Limit.rlim_cur)
      Raised.rlim_cur = Raised.rlim_cur == RLIM_INFINITY ? 1u << 20 : Raised.rlim_cur / 2;
  }
  return DescriptorLimit();
}

TFileDescriptor TDescriptorHelper::CreateUniqueFile(std::string& ATemplate, size_t ASuffixLength) {
  constexpr size_t cRandomLength = 6;
  constexpr int cAttempts = 100;
  static constexpr char cLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (ATemplate.size() < cRandomLength + ASuffixLength ||
      ATemplate.compare(ATemplate.size() - ASuffixLength - cRandomLength, cRandomLength,
                        "XXXXXX") != 0) {
    errno = EINVAL;
    return TFileDescriptor();
  }
  const size_t First = ATemplate.size() - ASuffixLength - cRandomLength;
  thread_local std::mt19937_64 Generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> Letter(0, sizeof cLetters - 2);
  for (int Attempt = 0; Attempt < cAttempts; ++Attempt) {
    for (size_t I = First; I < First + cRandomLength; ++I)
      ATemplate[I] = cLetters[Letter(Generator)];
    TFileDescriptor File(
        ::open(ATemplate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (File || errno != EEXIST)
      return File;
  }
  return TFileDescriptor();
}

} // namespace OV
