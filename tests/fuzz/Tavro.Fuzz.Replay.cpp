// The main of a fuzz target outside the fuzzer: runs the target once over every file of the
// folders (or files) named on the command line, in name order, so that a normal test replays the
// seed inputs and the inputs of faults found before. A fault ends the program as it would end the
// fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace fs = std::filesystem;

int main(int argc, char* argv[]) {
  std::vector<fs::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    const fs::path Named = argv[I];
    if (fs::is_directory(Named)) {
      for (const auto& Entry : fs::directory_iterator(Named))
        if (Entry.is_regular_file())
          Inputs.push_back(Entry.path());
    } else if (fs::is_regular_file(Named)) {
      Inputs.push_back(Named);
    } else {
      std::fprintf(stderr, "%s: no such file or folder\n", Named.c_str());
      return 2;
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  if (Inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  for (const fs::path& Input : Inputs) {
    std::ifstream In(Input, std::ios::binary);
    const std::string Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    std::printf("%s\n", Input.c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::printf("%zu inputs replayed\n", Inputs.size());
  return 0;
}
