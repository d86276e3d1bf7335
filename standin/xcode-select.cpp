// Stands in for xcode-select: "-print-path" (also "-p", "--print-path") prints the active developer
// folder: $DEVELOPER_DIR when set, else Xcode's standard folder when it exists. Every other use
// says the tool is not available on this platform.
#include "developer_folder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string Option = argc == 2 ? argv[1] : "";
  if (Option != "-print-path" && Option != "-p" && Option != "--print-path") {
    std::fprintf(stderr, "xcode-select is not available on this platform\n");
    return 1;
  }
  const std::string Folder = Standin::ActiveDeveloperFolder();
  if (Folder.empty()) {
    std::fprintf(stderr,
                 "xcode-select: error: unable to get active developer directory "
                 "(set DEVELOPER_DIR or install Xcode in %s)\n",
                 Standin::cStandardDeveloperFolder);
    return 2;
  }
  std::printf("%s\n", Folder.c_str());
  return 0;
}
