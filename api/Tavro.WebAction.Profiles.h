#pragma once

#include "Tavro.API.h"
#include "Tavro.Web.h"

#include <cstdint>
#include <mutex>
#include <string>

// The profile and identity endpoints: the installed provisioning profiles and signing
// identities, the profile to use for an app, and that profile's file.
namespace Tavro {

// POST /profiles/profilefile {"bundleid","profilekind"}: the file of the fitting profile in the
// compressed-text encoding, or "" when none fits.
class TProfileFileAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// POST /profiles/profile {"bundleid","profilekind"}: the fitting profile, or an empty one.
class TProfileAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// GET /profiles/profiles: every installed profile, in scanning order. The answer is kept with the
// generation of the list it was made from and given again while the list stays the same, since
// the IDE asks again and again and making it compresses every profile's entitlements.
class TProfilesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;

private:
  bool GiveKeptAnswer(uint64_t AGeneration, NB::TWebResponse& AResponse);
  void KeepAnswer(uint64_t AGeneration, const std::string& AContent);

  // Requests run on the pool's threads at once.
  std::mutex FAnswerLock;
  // 0 while nothing is kept: lists have no generation 0.
  uint64_t FAnswerGeneration = 0;
  std::string FAnswer;
};

// GET /profiles/identities: every signing identity.
class TIdentitiesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// What the two POST endpoints are asked: "bundleid" (string) and "profilekind" (integer; its low
// eight bits are the TProfileKind ordinal).
struct TProfileRequest {
  std::string BundleId;
  TProfileKind Kind = TProfileKind::AppStore;

  // False when a member is missing or of another type.
  static bool Read(const OV::TJSON* AJSON, TProfileRequest& ARequest);
};

class TWebActionProfilesConfig {
public:
  static void Configure();
};

} // namespace Tavro
