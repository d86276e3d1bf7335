// Output of the Apple tools through the parsers that read it: the first byte picks the parser,
// the rest is the output.
#include "Tavro.Fuzz.h"
#include "Tavro.NotaryOutput.h"
#include "Tavro.Xcode.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Tavro;
  // A home of its own, so that nothing a parser might look at is the real one.
  Fuzz::Home();
  if (ASize == 0)
    return 0;
  const std::string Output(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const bool NotaryTool = (AData[0] & 0x10) != 0;
  std::string Text;
  switch (AData[0] & 0x0F) {
  case 0: {
    // altool --list-providers; every key column, one that picks none too.
    std::vector<TProvider> Providers;
    TNotaryOutput::ParseProviders(Output, (AData[0] >> 4) % 5, Providers);
    for (const TProvider& Provider : Providers)
      Provider.DisplayValue();
    break;
  }
  case 1:
    // altool --notarization-info and notarytool info.
    TNotaryOutput::ParseNotarizeStatus(Output, NotaryTool, Text);
    break;
  case 2:
    TNotaryOutput::ParseUUID(Output, NotaryTool);
    break;
  case 3:
    TNotaryOutput::UploadReportFailed(Output);
    TNotaryOutput::ErrorLines(Output);
    break;
  case 4:
    // notarytool log.
    TNotaryOutput::DeveloperLogLines(Output);
    break;
  case 5:
    // xcodebuild -version -sdk.
    TXcode::ParseSDKInfo(Output).ToJSON();
    break;
  case 6:
    // devicectl device install app.
    TXcode::FindInstallationURL(Output, Text);
    break;
  default:
    break;
  }
  return 0;
}
