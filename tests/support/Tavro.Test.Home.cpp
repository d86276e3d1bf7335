#include "Tavro.Test.Home.h"

#include "OV.IOUtils.Helpers.h"
#include "Tavro.Config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {
void SetHomeVariables(const std::string& AHome) {
  setenv("HOME", AHome.c_str(), 1);
  setenv("XDG_DATA_HOME", (AHome + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (AHome + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (AHome + "/.cache").c_str(), 1);
}
} // namespace

TTempHome::TTempHome() {
  const char* Previous = std::getenv("HOME");
  FPreviousHome = Previous ? Previous : "";
  std::string Template = (fs::temp_directory_path() / "tavro-home-XXXXXX").string();
  if (!mkdtemp(Template.data()))
    throw std::runtime_error("cannot create a temporary home folder");
  FPath = Template;
  SetHomeVariables(FPath);
  TTavroConfig::ResetCurrent();
}

TTempHome::~TTempHome() {
  TTavroConfig::ResetCurrent();
  if (!FPreviousHome.empty())
    SetHomeVariables(FPreviousHome);
  std::error_code Ec;
  fs::remove_all(FPath, Ec);
}

std::string TTempHome::Documents() const {
  return OV::TPathHelper::GetAppDocumentsPath();
}

TScopedEnv::TScopedEnv(std::string AName, const std::optional<std::string>& AValue)
    : FName(std::move(AName)) {
  if (const char* Previous = std::getenv(FName.c_str()))
    FPrevious = Previous;
  if (AValue)
    setenv(FName.c_str(), AValue->c_str(), 1);
  else
    unsetenv(FName.c_str());
}

TScopedEnv::~TScopedEnv() {
  if (FPrevious)
    setenv(FName.c_str(), FPrevious->c_str(), 1);
  else
    unsetenv(FName.c_str());
}

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  const fs::path Path(AFileName);
  if (Path.has_parent_path())
    fs::create_directories(Path.parent_path());
  std::ofstream Out(AFileName, std::ios::binary | std::ios::trunc);
  Out << AContent;
}

void WriteOwnerOnlyFile(const std::string& AFileName, const std::string& AContent) {
  // The folders it makes are owner-only too, as the program makes its documents folder.
  std::vector<fs::path> Missing;
  for (fs::path Folder = fs::path(AFileName).parent_path();
       !Folder.empty() && Folder != Folder.root_path() && !fs::exists(Folder);
       Folder = Folder.parent_path())
    Missing.push_back(Folder);
  WriteFile(AFileName, AContent);
  for (const fs::path& Folder : Missing)
    fs::permissions(Folder, fs::perms::owner_all);
  fs::permissions(AFileName, fs::perms::owner_read | fs::perms::owner_write);
}

std::string ReadFile(const std::string& AFileName) {
  std::ifstream In(AFileName, std::ios::binary);
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

} // namespace Tavro::Test
