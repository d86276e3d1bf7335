#pragma once

#include <string>

namespace OV {

class TZipHelper {
public:
  // Writes a new archive AZipFileName (replacing any earlier file) holding every file below
  // AFolder, deflated, named by its path relative to AFolder with "/" separators. Symbolic links
  // are followed only when they lead to something inside AFolder. Raises EInOutError on failure.
  static void ZipDirectoryContents(const std::string& AZipFileName, const std::string& AFolder);
};

} // namespace OV
