#pragma once

#include <cstdint>
#include <string>

namespace OV {

class TZipHelper {
public:
  // Writes a new archive AZipFileName (replacing any earlier file) holding every regular file
  // below the open folder AFolderFd, deflated, named by its path relative to that folder with "/"
  // separators, in name order. The folder is read through descriptors only, never by name, and
  // symbolic links below it are not followed: they are left out with a diagnostic line. The
  // caller's descriptor stays open. Raises EInOutError on failure.
  static void ZipDirectoryContentsAt(const std::string& AZipFileName, int AFolderFd);
  // The bytes of the regular files ZipDirectoryContentsAt would pack from AFolderFd, counted
  // until they pass ALimit (the answer is then some value above it). Raises EInOutError.
  static uint64_t ContentSizeAt(int AFolderFd, uint64_t ALimit);
  // The same for the folder named AFolder, opened once by that name.
  static void ZipDirectoryContents(const std::string& AZipFileName, const std::string& AFolder);
};

} // namespace OV
