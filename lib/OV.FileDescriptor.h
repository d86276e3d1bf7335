#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OV {

// Owns one open file descriptor and closes it when it goes. An empty one holds -1.
class TFileDescriptor {
public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int AFd) : FFd(AFd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(TFileDescriptor&& AOther) noexcept;
  TFileDescriptor& operator=(TFileDescriptor&& AOther) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  explicit operator bool() const { return IsOpen(); }
  // Hands the descriptor to a new owner (fdopendir, for one) and leaves this one empty.
  int Release() { return std::exchange(FFd, -1); }
  // Leaves errno as it was, so that a failed open can still be told apart after clean-up.
  void Close();

private:
  int FFd = -1;
};

// Folders and files reached through descriptors, never through a symbolic link: every path
// component is opened relative to the folder before it with O_NOFOLLOW, so none of them can be a
// link at the moment it is opened, and what is opened stays what is read even when a name is
// later swapped for a link. The opening functions answer an empty descriptor on failure, with
// errno telling why (ELOOP: a component is a link; ENOTDIR: it is no folder).
class TDescriptorHelper {
public:
  // An absolute path, walked from "/". "." and ".." components are refused (EINVAL): resolve the
  // path first when it may hold them.
  static TFileDescriptor OpenFolder(const std::string& AAbsolutePath);
  // A relative path below the open folder AFolderFd; "." and ".." are refused (EINVAL), so the
  // folder opened lies below AFolderFd.
  static TFileDescriptor OpenFolderAt(int AFolderFd, const std::string& ARelativePath);
  // A regular file directly inside the open folder, for reading; anything else is refused
  // (ELOOP for a link, EISDIR for a folder, EINVAL for other kinds).
  static TFileDescriptor OpenFileAt(int AFolderFd, const std::string& AName);
  // The names in the open folder, without "." and "..", in byte order. Raises EInOutError.
  static std::vector<std::string> ListFolder(int AFolderFd);
  // Everything left to read from AFd; false on a read error, or when there is more than AMax
  // bytes (what was read then is not kept).
  static bool ReadAll(int AFd, std::string& AContent, size_t AMax = SIZE_MAX);
  // Writes all of AData to AFd, whatever the number of writes it takes; false on an error.
  static bool WriteAll(int AFd, std::string_view AData);
  // Marks AFd close-on-exec, for a descriptor that a library opened without it (sockets of the
  // listener): a child started by any code of this process then never holds it open. False
  // (errno set) when the flag could not be set.
  static bool SetCloseOnExec(int AFd);
  // How many descriptors the process may hold (its soft limit).
  static size_t DescriptorLimit();
  // Raises the soft limit to the hard one, as far as the system lets it; answers the limit then.
  // A service that holds a connection per client needs more than the login default.
  static size_t RaiseDescriptorLimit();
  // Creates a new file, readable and writable by its owner alone and close-on-exec, from
  // ATemplate, whose six characters before its last ASuffixLength ones are "XXXXXX" and are
  // replaced by a name no file had (what mkostemps does, which POSIX lacks). Answers the open
  // descriptor, or an empty one with errno set (EINVAL for a template without the six X).
  static TFileDescriptor CreateUniqueFile(std::string& ATemplate, size_t ASuffixLength = 0);
};

} // namespace OV
