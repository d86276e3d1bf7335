#pragma once

#include "OV.JsonConfig.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tavro {

// One registered PAServer installation.
struct TPAServer {
  // The ".app" bundle.
  std::string AppPath;
  int Port = 0;

  // "<bundle name without extension> : <port>", as the menu lists it.
  std::string GetDisplayValue() const;
};

using TPAServers = std::vector<TPAServer>;

// The list operations; indices are the positions the window's list and the menu use.
class TPAServersHelper {
public:
  static int Count(const TPAServers& AServers);
  // Appends without looking for duplicates; answers the new entry's index.
  static int Add(TPAServers& AServers, const std::string& AAppPath, int APort);
  // An index outside the list does nothing.
  static void Delete(TPAServers& AServers, int AIndex);
  // The first entry whose path equals AAppPath ignoring ASCII case (as the Mac's file system
  // compares names); -1 when none does.
  static int IndexOfAppPath(const TPAServers& AServers, const std::string& AAppPath);
};

// The PAServer installations the user registered, kept in paservers.json in the documents folder.
// Changes are made in memory and become durable with Save, which raises OnChanged.
class TPAServersConfig : public OV::TJsonConfig {
public:
  static constexpr const char* cFileName = "paservers.json";
  // The port a newly added server gets, and the one a port text that is no number stands for.
  static constexpr int cDefaultPort = 64211;
  // The longest bundle path a list may hold (the system's PATH_MAX).
  static constexpr size_t cMaxAppPathLength = 4096;

  TPAServers Servers;
  // Why paservers.json could not be read when it was loaded (not saved with the list); while it is
  // not empty, Save refuses (EInOutError) rather than write over the file.
  std::string LoadFailure;

  void DoSave() override;
  std::string GetConfigFileName() const override;
  const OV::TJsonConfigFields& GetFields() const override;

  // The process-wide list, read on first call; nothing is written on load. A file that is not a
  // JSON object is kept aside (see TConfigFile) and the list starts empty; so does one that cannot
  // be read, which LoadFailure then names.
  static std::shared_ptr<TPAServersConfig> GetCurrent();
  // Forgets the loaded list so that the next GetCurrent reads the file again (tests).
  static void ResetCurrent();
};

} // namespace Tavro
