// Stands in for an Apple developer tool that has no counterpart on this platform. It is installed
// under the tool's macOS path in the tool root, and the process runner passes that path as the
// program name, so the name tells which tool was asked for.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string Tool = argc > 0 && argv[0] ? argv[0] : "tool";
  if (const auto Slash = Tool.find_last_of('/'); Slash != std::string::npos)
    Tool.erase(0, Slash + 1);
  std::fprintf(stderr, "%s is not available on this platform\n", Tool.c_str());
  return 1;
}
