// Settings file text through the settings reader, once as options.json and once as
// paservers.json. What loads is written out and read back: it must give the same settings.
#include "OV.REST.Json.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Fuzz.h"
#include "Tavro.PAServersConfig.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

template <class T>
void LoadSaveAndReload(const std::string& AName, const uint8_t* AData, size_t ASize) {
  const std::string File = Tavro::Fuzz::WriteInput(AName, AData, ASize);
  std::shared_ptr<T> Loaded;
  std::vector<std::string> WrongTypes;
  try {
    if (!OV::TRESTJsonHelper::FileToObject(Loaded, File, &WrongTypes))
      return;
  } catch (const OV::EConvertError&) {
    // The reader's one way of saying the text is no settings object.
    return;
  }
  const std::string Saved = Tavro::Fuzz::Home() + "/saved-" + AName;
  OV::TRESTJsonHelper::SaveToFile(*Loaded, Saved);
  std::shared_ptr<T> Reloaded;
  std::vector<std::string> ReloadWrongTypes;
  if (!OV::TRESTJsonHelper::FileToObject(Reloaded, Saved, &ReloadWrongTypes) ||
      !ReloadWrongTypes.empty() || Reloaded->ToJSONObject() != Loaded->ToJSONObject())
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  LoadSaveAndReload<Tavro::TTavroConfig>("options.json", AData, ASize);
  LoadSaveAndReload<Tavro::TPAServersConfig>("paservers.json", AData, ASize);
  return 0;
}
