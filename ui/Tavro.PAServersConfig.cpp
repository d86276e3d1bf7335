#include "Tavro.PAServersConfig.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"

#include <filesystem>
#include <mutex>

namespace Tavro {

namespace {

std::mutex CurrentLock;
std::shared_ptr<TPAServersConfig> Current;

constexpr const char* cAppPathKey = "appPath";
constexpr const char* cPortKey = "port";

OV::TJSON ServersToJSON(const TPAServers& AServers) {
  OV::TJSON Array = OV::TJSON::array();
  for (const TPAServer& Server : AServers) {
    OV::TJSON Item = OV::TJSON::object();
    Item[cAppPathKey] = Server.AppPath;
    Item[cPortKey] = Server.Port;
    Array.push_back(std::move(Item));
  }
  return Array;
}

// A path reaches a terminal as an argument: one holding a control character, or longer than any
// path can be, is no bundle the user chose.
bool IsUsableAppPath(const std::string& APath) {
  return !OV::HasControlCharacter(APath) && APath.size() <= TPAServersConfig::cMaxAppPathLength;
}

// Members are matched ignoring case, as every settings key is. An entry that is not an object, or
// whose members have the wrong type or an unusable path, makes the whole list one of the wrong
// type: it is left empty and the file is copied aside, rather than dropping entries silently.
bool ServersFromJSON(TPAServers& AServers, const OV::TJSON& AValue) {
  if (!AValue.is_array())
    return false;
  TPAServers Servers;
  for (const auto& Item : AValue) {
    if (!Item.is_object())
      return false;
    TPAServer Server;
    for (auto It = Item.begin(); It != Item.end(); ++It) {
      bool Assigned = true;
      if (OV::SameText(It.key(), cAppPathKey))
        Assigned = OV::Detail::AssignFromJSON(Server.AppPath, It.value());
      else if (OV::SameText(It.key(), cPortKey))
        Assigned = OV::Detail::AssignFromJSON(Server.Port, It.value());
      if (!Assigned)
        return false;
    }
    if (!IsUsableAppPath(Server.AppPath))
      return false;
    Servers.push_back(std::move(Server));
  }
  AServers = std::move(Servers);
  return true;
}

} // namespace

std::string TPAServer::GetDisplayValue() const {
  return std::filesystem::path(AppPath).stem().string() + " : " + std::to_string(Port);
}

int TPAServersHelper::Count(const TPAServers& AServers) {
  return static_cast<int>(AServers.size());
}

int TPAServersHelper::Add(TPAServers& AServers, const std::string& AAppPath, int APort) {
  AServers.push_back(TPAServer{AAppPath, APort});
  return Count(AServers) - 1;
}

void TPAServersHelper::Delete(TPAServers& AServers, int AIndex) {
  if (AIndex < 0 || AIndex >= Count(AServers))
    return;
  AServers.erase(AServers.begin() + AIndex);
}

int TPAServersHelper::IndexOfAppPath(const TPAServers& AServers, const std::string& AAppPath) {
  for (int I = 0; I < Count(AServers); ++I)
    if (OV::SameText(AServers[static_cast<size_t>(I)].AppPath, AAppPath))
      return I;
  return -1;
}

void TPAServersConfig::DoSave() {
  if (!LoadFailure.empty())
    throw OV::EInOutError("The list is not saved: " + LoadFailure);
}

std::string TPAServersConfig::GetConfigFileName() const {
  return OV::TPathHelper::GetAppDocumentsFile(cFileName);
}

const OV::TJsonConfigFields& TPAServersConfig::GetFields() const {
  static const OV::TJsonConfigFields Fields{
      {"FServers",
       [](const OV::TJsonConfig& AConfig) {
         return ServersToJSON(static_cast<const TPAServersConfig&>(AConfig).Servers);
       },
       [](OV::TJsonConfig& AConfig, const OV::TJSON& AValue) {
         return ServersFromJSON(static_cast<TPAServersConfig&>(AConfig).Servers, AValue);
       }},
  };
  return Fields;
}

std::shared_ptr<TPAServersConfig> TPAServersConfig::GetCurrent() {
  TConfigMessages Messages;
  std::shared_ptr<TPAServersConfig> Config;
  {
    std::lock_guard Guard(CurrentLock);
    if (!Current) {
      const bool Readable =
          TConfigFile::Load(Current, OV::TPathHelper::GetAppDocumentsFile(cFileName),
                            "starting with no servers", Messages);
      if (!Current)
        Current = std::make_shared<TPAServersConfig>();
      if (!Readable)
        Current->LoadFailure = Messages.back().first;
    }
    Config = Current;
  }
  TConfigFile::Log(Messages);
  return Config;
}

void TPAServersConfig::ResetCurrent() {
  std::lock_guard Guard(CurrentLock);
  Current.reset();
}

} // namespace Tavro
