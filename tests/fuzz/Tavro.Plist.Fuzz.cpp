// Property-list bytes (XML or binary) through the property-list model, every getter over the
// root's keys, then the provisioning-profile and Info.plist readers over the same file.
#include "Tavro.API.h"
#include "Tavro.Fuzz.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Plist.h"
#include "Tavro.Profiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tavro;

void ReadEveryKey(IPlistDict& ADict, int ADepth) {
  const int Count = ADict.GetKeyCount();
  for (int I = 0; I < Count; ++I) {
    const auto Key = std::dynamic_pointer_cast<TPlistKey>(ADict.GetKey(I));
    if (!Key)
      continue;
    const std::string& Name = Key->Name();
    IPlistKeyPtr Found;
    ADict.FindKey(Name, Found);
    bool Flag = false;
    std::string Text;
    Key->GetValue(Flag);
    Key->GetValue(Text);
    ADict.GetKeyValue(Name, Flag);
    ADict.GetKeyValue(Name, Text);
    TDateTime Date = 0;
    ADict.GetKeyValue(Name, Date);
    std::vector<std::string> Strings;
    ADict.GetKeyValue(Name, Strings);
    std::vector<OV::TBytes> Bytes;
    ADict.GetKeyValue(Name, Bytes);
    std::vector<TPlistValueRef> Values;
    ADict.GetKeyValue(Name, Values);
    for (const TPlistValueRef& Value : Values) {
      Value.GetText();
      Value.GetBytes();
      Value.GetBoolean();
    }
    const TPlistValueRef Native = ADict.GetKeyNativeValue(Name);
    Native.GetText();
    Native.GetBytes();
    IPlistDictPtr Nested;
    if (ADepth < 8 && ADict.GetKeyValue(Name, Nested) && Nested)
      ReadEveryKey(*Nested, ADepth + 1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string File = Fuzz::WriteInput("input.plist", AData, ASize);
  if (const auto Dict = TPlistDict::LoadFromFile(File)) {
    ReadEveryKey(*Dict, 0);
    Dict->ToXML();
  }
  TProfile Profile;
  if (TProfilesFetcher::ParseProfile(File, Profile)) {
    Profile.ToJSON();
    Profile.CertDescriptions();
    Profile.GetProfileKind();
  }
  TInfoPlist Info;
  Info.Parse(File);
  return 0;
}
