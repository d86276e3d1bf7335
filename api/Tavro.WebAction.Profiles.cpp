#include "Tavro.WebAction.Profiles.h"

#include "NB.Nimbo.h"
#include "Tavro.Identities.h"
#include "Tavro.Profiles.h"

#include <cstdint>

namespace Tavro {

using NB::TMethodType;

bool TProfileRequest::Read(const OV::TJSON* AJSON, TProfileRequest& ARequest) {
  if (!AJSON || !AJSON->is_object())
    return false;
  const auto BundleId = AJSON->find("bundleid");
  if (BundleId == AJSON->end() || !BundleId->is_string())
    return false;
  const auto Kind = AJSON->find("profilekind");
  if (Kind == AJSON->end() || !Kind->is_number_integer())
    return false;
  ARequest.BundleId = BundleId->get<std::string>();
  const uint64_t Ordinal = Kind->is_number_unsigned() ? Kind->get<uint64_t>()
                                                      : static_cast<uint64_t>(Kind->get<int64_t>());
  ARequest.Kind = static_cast<TProfileKind>(static_cast<uint8_t>(Ordinal & 0xFF));
  return true;
}

void TProfileFileAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                           NB::TWebResponse& AResponse) {
  TProfileRequest Request;
  if (!TProfileRequest::Read(AJSON, Request)) {
    SetResponse(AResponse, 422, "");
    return;
  }
  std::string Text;
  TProfilesFetcher::FetchFile(Request.BundleId, Request.Kind, Text);
  OKResponse(AResponse, OV::TJSON(Text));
}

void TProfileAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                       NB::TWebResponse& AResponse) {
  TProfileRequest Request;
  if (!TProfileRequest::Read(AJSON, Request)) {
    SetResponse(AResponse, 422, "");
    return;
  }
  TProfile Profile;
  TProfilesFetcher::FetchSingleProfile(Request.BundleId, Request.Kind, Profile);
  OKResponse(AResponse, Profile.ToJSONValue());
}

void TProfilesAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                        NB::TWebResponse& AResponse) {
  uint64_t Generation = 0;
  const TProfiles Profiles = TProfilesFetcher::FetchReadable(&Generation);
  if (GiveKeptAnswer(Generation, AResponse))
    return;
  OKResponse(AResponse, TProfilesHelper::ToJSONValue(Profiles));
  KeepAnswer(Generation, AResponse.Content);
}

bool TProfilesAction::GiveKeptAnswer(uint64_t AGeneration, NB::TWebResponse& AResponse) {
  std::lock_guard Guard(FAnswerLock);
  if (AGeneration != FAnswerGeneration)
    return false;
  AResponse.Content = FAnswer;
  return true;
}

// Requests that overlap may finish in any order; a newer answer is never replaced by an older
// one, which the next request would only have to make again.
void TProfilesAction::KeepAnswer(uint64_t AGeneration, const std::string& AContent) {
  std::lock_guard Guard(FAnswerLock);
  if (AGeneration < FAnswerGeneration)
    return;
  FAnswerGeneration = AGeneration;
  FAnswer = AContent;
}

void TIdentitiesAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                          NB::TWebResponse& AResponse) {
  OKResponse(AResponse, TIdentitiesHelper::ToJSONValue(TIdentitiesFetcher::GetIdentities()));
}

void TWebActionProfilesConfig::Configure() {
  NB::Nimbo()
      .Route({TMethodType::mtPost}, "/profiles/profilefile", std::make_shared<TProfileFileAction>())
      .Route({TMethodType::mtPost}, "/profiles/profile", std::make_shared<TProfileAction>())
      .Route({TMethodType::mtGet}, "/profiles/profiles", std::make_shared<TProfilesAction>())
      .Route({TMethodType::mtGet}, "/profiles/identities", std::make_shared<TIdentitiesAction>());
}

} // namespace Tavro
