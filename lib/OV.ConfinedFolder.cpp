#include "OV.ConfinedFolder.h"

#include "OV.SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OV {

namespace {

// Deeper trees are refused: no bundle needs them, and the walks hold a descriptor per level.
constexpr size_t cMaxDepth = 256;
constexpr int cFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string ErrnoText(const std::string& AWhat, int AError) {
  return AWhat + ": " + std::strerror(AError);
}

// ARelative split into the folder that holds its last component and that component.
void SplitLast(const std::string& ARelative, std::string& AParent, std::string& ALast) {
  std::string Path = ARelative;
  while (!Path.empty() && Path.back() == '/')
    Path.pop_back();
  const size_t Slash = Path.rfind('/');
  AParent = Slash == std::string::npos ? "" : Path.substr(0, Slash);
  ALast = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool StatAt(int AFolderFd, const std::string& AName, struct stat& AStat) {
  return ::fstatat(AFolderFd, AName.c_str(), &AStat, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

bool RemoveAt(int AFolderFd, const std::string& AName, size_t ADepth, std::string& AError) {
  struct stat Stat;
  if (!StatAt(AFolderFd, AName, Stat))
    return errno == ENOENT || (AError = ErrnoText("Cannot remove " + AName, errno), false);
  if (S_ISDIR(Stat.st_mode)) {
    if (ADepth > cMaxDepth) {
      AError = "Cannot remove " + AName + ": folders nested too deep";
      return false;
    }
    const TFileDescriptor Folder(::openat(AFolderFd, AName.c_str(), cFolderFlags));
    // Swapped for a link or a file since: that is removed itself, below.
    if (Folder) {
      for (const auto& Name : TDescriptorHelper::ListFolder(Folder.Get()))
        if (!RemoveAt(Folder.Get(), Name, ADepth + 1, AError))
          return false;
      if (::unlinkat(AFolderFd, AName.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
      AError = ErrnoText("Cannot remove " + AName, errno);
      return false;
    }
  }
  if (::unlinkat(AFolderFd, AName.c_str(), 0) == 0 || errno == ENOENT)
    return true;
  AError = ErrnoText("Cannot remove " + AName, errno);
  return false;
}

bool CopyFileAt(int ASourceFd, int ATargetFd, const std::string& AName, mode_t AMode,
                std::string& AError) {
  const TFileDescriptor Source = TDescriptorHelper::OpenFileAt(ASourceFd, AName);
  if (!Source) {
    AError = ErrnoText("Cannot read " + AName, errno);
    return false;
  }
  const TFileDescriptor Target(::openat(ATargetFd, AName.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        S_IRUSR | S_IWUSR));
  if (!Target) {
    AError = ErrnoText("Cannot create " + AName, errno);
    return false;
  }
  static constexpr size_t cChunk = 1 << 16;
  std::vector<char> Buffer(cChunk);
  for (;;) {
    const ssize_t Count = ::read(Source.Get(), Buffer.data(), Buffer.size());
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count < 0 ||
        (Count > 0 && !TDescriptorHelper::WriteAll(
                          Target.Get(), std::string_view(Buffer.data(), size_t(Count))))) {
      AError = ErrnoText("Cannot copy " + AName, errno);
      return false;
    }
    if (Count == 0)
      break;
  }
  if (::fchmod(Target.Get(), AMode & 07777) != 0) {
    AError = ErrnoText("Cannot copy " + AName, errno);
    return false;
  }
  return true;
}

bool CopyAt(int ASourceFd, int ATargetFd, const std::string& AName, size_t ADepth,
            std::string& AError) {
  struct stat Stat;
  if (!StatAt(ASourceFd, AName, Stat)) {
    AError = ErrnoText("Cannot copy " + AName, errno);
    return false;
  }
  if (S_ISLNK(Stat.st_mode)) {
    std::vector<char> Target(PATH_MAX + 1);
    const ssize_t Length = ::readlinkat(ASourceFd, AName.c_str(), Target.data(), PATH_MAX);
    if (Length < 0 || ::symlinkat(std::string(Target.data(), size_t(Length)).c_str(), ATargetFd,
                                  AName.c_str()) != 0) {
      AError = ErrnoText("Cannot copy the link " + AName, errno);
      return false;
    }
    return true;
  }
  if (S_ISREG(Stat.st_mode))
    return CopyFileAt(ASourceFd, ATargetFd, AName, Stat.st_mode, AError);
  if (!S_ISDIR(Stat.st_mode))
    return true; // devices, sockets and FIFOs have no place in a bundle
  if (ADepth > cMaxDepth) {
    AError = "Cannot copy " + AName + ": folders nested too deep";
    return false;
  }
  if (::mkdirat(ATargetFd, AName.c_str(), S_IRWXU) != 0) {
    AError = ErrnoText("Cannot create " + AName, errno);
    return false;
  }
  const TFileDescriptor Source(::openat(ASourceFd, AName.c_str(), cFolderFlags));
  const TFileDescriptor Target(::openat(ATargetFd, AName.c_str(), cFolderFlags));
  if (!Source || !Target) {
    AError = ErrnoText("Cannot copy " + AName, errno);
    return false;
  }
  for (const auto& Name : TDescriptorHelper::ListFolder(Source.Get()))
    if (!CopyAt(Source.Get(), Target.Get(), Name, ADepth + 1, AError))
      return false;
  if (::fchmod(Target.Get(), Stat.st_mode & 07777) != 0) {
    AError = ErrnoText("Cannot copy " + AName, errno);
    return false;
  }
  return true;
}

} // namespace

TConfinedFolder TConfinedFolder::Open(const std::string& AResolvedPath) {
  TFileDescriptor Folder = TDescriptorHelper::OpenFolder(AResolvedPath);
  if (!Folder)
    return {};
  std::string Path = AResolvedPath;
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return {std::make_shared<const TFileDescriptor>(std::move(Folder)), Path};
}

std::string TConfinedFolder::PathOf(const std::string& ARelative) const {
  if (ARelative.empty())
    return FPath;
  return (FPath == "/" ? "" : FPath) + "/" + ARelative;
}

TConfinedFolder TConfinedFolder::Folder(const std::string& ARelative) const {
  if (!IsOpen()) {
    errno = EBADF;
    return {};
  }
  TFileDescriptor Folder = TDescriptorHelper::OpenFolderAt(Fd(), ARelative);
  if (!Folder)
    return {};
  std::string Relative = ARelative;
  while (!Relative.empty() && Relative.back() == '/')
    Relative.pop_back();
  return {std::make_shared<const TFileDescriptor>(std::move(Folder)), PathOf(Relative)};
}

TConfinedFolder::TKind TConfinedFolder::KindOf(const std::string& ARelative) const {
  std::string Parent, Last;
  SplitLast(ARelative, Parent, Last);
  const TFileDescriptor Holder = TDescriptorHelper::OpenFolderAt(Fd(), Parent);
  if (!Holder)
    return errno == ELOOP ? TKind::Link : TKind::Missing;
  struct stat Stat;
  if (Last.empty() ? ::fstat(Holder.Get(), &Stat) != 0 : !StatAt(Holder.Get(), Last, Stat))
    return TKind::Missing;
  if (S_ISLNK(Stat.st_mode))
    return TKind::Link;
  if (S_ISDIR(Stat.st_mode))
    return TKind::Folder;
  return S_ISREG(Stat.st_mode) ? TKind::File : TKind::Other;
}

bool TConfinedFolder::Remove(const std::string& AName, std::string& AError) const {
  try {
    return RemoveAt(Fd(), AName, 0, AError);
  } catch (const std::exception& E) {
    AError = E.what();
    return false;
  }
}

bool TConfinedFolder::MakeFolder(const std::string& AName, std::string& AError) const {
  if (::mkdirat(Fd(), AName.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == 0)
    return true;
  AError = ErrnoText("Cannot create " + PathOf(AName), errno);
  return false;
}

bool TConfinedFolder::CopyIn(const TConfinedFolder& ASource, const std::string& AName,
                             std::string& AError) const {
  try {
    return CopyAt(ASource.Fd(), Fd(), AName, 0, AError);
  } catch (const std::exception& E) {
    AError = E.what();
    return false;
  }
}

bool TConfinedFolder::WriteFile(const std::string& AName, const std::string& AContent,
                                std::string& AError) const {
  struct stat Stat;
  if (StatAt(Fd(), AName, Stat) && !S_ISREG(Stat.st_mode) && !RemoveAt(Fd(), AName, 0, AError))
    return false;
  const TFileDescriptor File(::openat(Fd(), AName.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                      S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));
  if (!File || !TDescriptorHelper::WriteAll(File.Get(), AContent)) {
    AError = ErrnoText("Cannot write " + PathOf(AName), errno);
    return false;
  }
  return true;
}

bool TConfinedFolder::ReadFile(const std::string& ARelative, std::string& AContent) const {
  std::string Parent, Last;
  SplitLast(ARelative, Parent, Last);
  const TFileDescriptor Holder = TDescriptorHelper::OpenFolderAt(Fd(), Parent);
  const TFileDescriptor File =
      Holder ? TDescriptorHelper::OpenFileAt(Holder.Get(), Last) : TFileDescriptor();
  return File && TDescriptorHelper::ReadAll(File.Get(), AContent);
}

std::string TConfinedFolder::ToolPath(const std::string& ARelative, std::string& ARefusal) const {
  const std::string Path = PathOf(ARelative);
  std::string Parent, Last;
  SplitLast(ARelative, Parent, Last);
  const TFileDescriptor Holder = TDescriptorHelper::OpenFolderAt(Fd(), Parent);
  struct stat Reached, Named;
  const bool Found = Holder && (Last.empty() ? ::fstat(Holder.Get(), &Reached) == 0
                                             : StatAt(Holder.Get(), Last, Reached));
  if (!Found) {
    ARefusal = "Refused " + Path + ": " +
               (errno == ELOOP ? "a symbolic link lies on its way" : std::strerror(errno));
    return "";
  }
  std::error_code Unresolved;
  const std::filesystem::path Resolved = std::filesystem::canonical(Path, Unresolved);
  if (Unresolved || Resolved.string() != Path || ::stat(Path.c_str(), &Named) != 0 ||
      !SameFile(Reached, Named)) {
    ARefusal = "Refused " + Path + ": it no longer names the file inside " + FPath +
               " that was checked (a symbolic link or another file took its place)";
    return "";
  }
  return Path;
}

} // namespace OV
