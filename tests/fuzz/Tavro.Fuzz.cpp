#include "Tavro.Fuzz.h"

#include "Tavro.Config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Tavro::Fuzz {

namespace fs = std::filesystem;

namespace {

class TFuzzHome {
public:
  TFuzzHome() {
    std::string Pattern = (fs::temp_directory_path() / "tavro-fuzz-XXXXXX").string();
    if (!mkdtemp(Pattern.data()))
      throw std::runtime_error("Cannot create the fuzzing home folder");
    FPath = Pattern;
    for (const char* Folder : {".config", ".local/share", ".cache", "tools"})
      fs::create_directories(fs::path(FPath) / Folder);
    setenv("HOME", FPath.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FPath + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (FPath + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (FPath + "/.cache").c_str(), 1);
    // An empty tool root: every Apple tool is missing, so no input can make one run.
    setenv("TAVRO_TOOL_ROOT", (FPath + "/tools").c_str(), 1);
    TTavroConfig::ResetCurrent();
  }
  ~TFuzzHome() {
    std::error_code Ignored;
    fs::remove_all(FPath, Ignored);
  }

  std::string FPath;
};

} // namespace

const std::string& Home() {
  static const TFuzzHome Folder;
  return Folder.FPath;
}

std::string WriteInput(const std::string& AName, const uint8_t* AData, size_t ASize) {
  const std::string Path = Home() + "/" + AName;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
  return Path;
}

} // namespace Tavro::Fuzz
