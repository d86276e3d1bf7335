// Settings file text through the settings reader, as options.json is loaded. What loads is
// written out and read back: it must give the same settings.
#include "OV.REST.Json.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Fuzz.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string File = Tavro::Fuzz::WriteInput("options.json", AData, ASize);
  std::shared_ptr<Tavro::TTavroConfig> Loaded;
  std::vector<std::string> WrongTypes;
  try {
    if (!OV::TRESTJsonHelper::FileToObject(Loaded, File, &WrongTypes))
      return 0;
  } catch (const OV::EConvertError&) {
    // The reader's one way of saying the text is no settings object.
    return 0;
  }
  const std::string Saved = Tavro::Fuzz::Home() + "/saved.json";
  OV::TRESTJsonHelper::SaveToFile(*Loaded, Saved);
  std::shared_ptr<Tavro::TTavroConfig> Reloaded;
  std::vector<std::string> ReloadWrongTypes;
  if (!OV::TRESTJsonHelper::FileToObject(Reloaded, Saved, &ReloadWrongTypes) ||
      !ReloadWrongTypes.empty() || Reloaded->ToJSONObject() != Loaded->ToJSONObject())
    std::abort();
  return 0;
}
