#pragma once

#include "Tavro.API.h"
#include "Tavro.Web.h"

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

// GET /profiles/profiles: every installed profile, in scanning order.
class TProfilesAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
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
