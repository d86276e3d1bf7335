// Raw bytes of one connection, read and answered as the listener does, through the router with
// the service's middleware, access policy and endpoints. Only endpoints whose work ends in a
// missing tool or an empty home are routed: those that reveal files, pack archives or upload are
// left out.
#include "NB.Nimbo.h"
#include "NB.Test.Requests.h"
#include "Tavro.AccessPolicy.h"
#include "Tavro.Config.h"
#include "Tavro.Fuzz.h"
#include "Tavro.Web.h"
#include "Tavro.WebAction.Profiles.h"
#include "Tavro.WebAction.Xcode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Seed requests carry this token; the fuzzer finds the guarded paths through them.
constexpr const char* cToken = "Zq8Lw2NcR5tY7uVb3XmK9pJd4HsG6fAe";

void ConfigureRouter() {
  Tavro::Fuzz::Home();
  Tavro::TTavroWeb::Configure();
  Tavro::TWebActionProfilesConfig::Configure();
  Tavro::TWebActionXcodeConfig::Configure();
  Tavro::TTavroConfig Settings;
  Settings.AccessToken = cToken;
  Settings.AllowedClients = {"10.0.0.0/8", "fd00::/8"};
  auto Policy = std::make_shared<Tavro::TAccessPolicy>();
  Policy->Apply(Settings);
  NB::Nimbo().Authorization(Policy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const bool Configured = (ConfigureRouter(), true);
  (void)Configured;
  if (ASize == 0)
    return 0;
  // The first byte picks the peer: this machine, a served range, or an address outside.
  static const char* const cPeers[] = {"127.0.0.1", "10.1.2.3", "192.0.2.7", "::1"};
  const std::string Peer = cPeers[AData[0] % std::size(cPeers)];
  const std::string Bytes(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  NB::Test::AnswerRequests(Bytes, Peer);
  return 0;
}
