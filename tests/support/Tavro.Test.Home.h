#pragma once

#include <optional>
#include <string>

namespace Tavro::Test {

// A temporary home folder for one test: HOME and the XDG folders point into it while the object
// lives, the loaded settings are forgotten on entry and exit, and the folder is removed at the end.
class TTempHome {
public:
  TTempHome();
  ~TTempHome();
  TTempHome(const TTempHome&) = delete;
  TTempHome& operator=(const TTempHome&) = delete;

  const std::string& Path() const { return FPath; }
  // The application documents folder inside this home (created).
  std::string Documents() const;

private:
  std::string FPath;
  std::string FPreviousHome;
};

// Sets (or, with nullopt, unsets) one environment variable while the object lives.
class TScopedEnv {
public:
  TScopedEnv(std::string AName, const std::optional<std::string>& AValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::string FName;
  std::optional<std::string> FPrevious;
};

// Writes AContent to AFileName, creating its folders.
void WriteFile(const std::string& AFileName, const std::string& AContent);
// Writes a settings file readable by its owner only, as the service keeps it: loading one that
// others can read tightens it and logs that. The folders it makes are owner-only as well, as the
// program makes the documents folder.
void WriteOwnerOnlyFile(const std::string& AFileName, const std::string& AContent);
std::string ReadFile(const std::string& AFileName);

} // namespace Tavro::Test
