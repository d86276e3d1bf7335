// Identities of a Mac: the keychain's, through the security tool. "find-identity" lists them with
// their certificates' SHA-1 and names, "find-certificate -p" gives the certificates themselves,
// whose fields OpenSSL reads.
#include "Tavro.Identities.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.OSLog.h"
#include "OV.RunProcess.h"
#include "Tavro.Keychain.h"

#include <map>
#include <optional>
#include <set>

namespace Tavro {

namespace {

// Nothing when the keychain could not be asked.
std::optional<std::vector<TKeychainIdentity>> KeychainIdentities() {
  std::string Output;
  if (OV::TRunProcessSync::Run(
          TKeychain::cSecurityTool, TKeychain::cFindIdentityParams, Output,
          OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)}) != 0)
    return std::nullopt;
  return TKeychain::ParseFindIdentity(Output);
}

std::vector<TKeychainCertificate> Certificates(const std::string& AParams) {
  std::string Output;
  if (OV::TRunProcessSync::Run(
          TKeychain::cSecurityTool, AParams, Output,
          OV::TRunOptions{.Deadline = OV::ToolDeadline(OV::TToolTime::Short)}) != 0)
    return {};
  return TKeychain::ParseCertificates(Output);
}

// The certificates of the identities by their SHA-1, each name asked for once.
std::map<std::string, TKeychainCertificate>
CertificatesOf(const std::vector<TKeychainIdentity>& AIdentities) {
  std::map<std::string, TKeychainCertificate> ByHash;
  std::set<std::string> Names;
  for (const TKeychainIdentity& Identity : AIdentities) {
    if (!Names.insert(Identity.Name).second)
      continue;
    for (TKeychainCertificate& Certificate :
         Certificates(TKeychain::FindCertificateParams(Identity.Name)))
      ByHash.emplace(Certificate.Hash, std::move(Certificate));
  }
  return ByHash;
}

} // namespace

std::string TIdentitiesFetcher::GetIdentitiesPath() {
  return OV::TPathHelper::Combine(OV::TPathHelper::GetUserLibraryPath(), "Keychains");
}

// Expired identities stay, as the keychain keeps them: their past expiry tells the user to renew.
// A revoked certificate can never sign again, so its identity is left out.
TIdentities TIdentitiesFetcher::GetIdentities() {
  const auto Found = KeychainIdentities();
  if (!Found)
    return {};
  std::vector<TKeychainIdentity> Listed;
  for (const TKeychainIdentity& Identity : *Found) {
    if (Identity.IsRevoked())
      OV::TOSLog::d("Identity left out, its certificate is revoked: " + Identity.Name);
    else
      Listed.push_back(Identity);
  }
  const std::map<std::string, TKeychainCertificate> ByHash = CertificatesOf(Listed);
  TIdentities Identities;
  for (const TKeychainIdentity& Listing : Listed) {
    TIdentity Identity;
    Identity.Description = Listing.Name;
    if (const auto Certificate = ByHash.find(Listing.Hash); Certificate != ByHash.end()) {
      if (!Certificate->second.Summary.empty())
        Identity.Description = Certificate->second.Summary;
      Identity.Expiry = Certificate->second.Expiry;
    }
    Identities.push_back(std::move(Identity));
  }
  return Identities;
}

// Developer certificates whose private key is on another Mac (or lost): they are in the keychain
// but in no identity. Without the identity list every one of them would look so: none is told.
TIdentities TIdentitiesFetcher::GetCertificatesWithoutKey() {
  const auto Identities = KeychainIdentities();
  if (!Identities)
    return {};
  std::set<std::string> WithKey;
  for (const TKeychainIdentity& Identity : *Identities)
    WithKey.insert(Identity.Hash);
  TIdentities WithoutKey;
  for (const TKeychainCertificate& Certificate :
       Certificates(TKeychain::FindAllCertificatesParams()))
    if (TKeychain::IsDeveloperCertificateName(Certificate.Summary) &&
        !WithKey.count(Certificate.Hash))
      WithoutKey.push_back(TIdentity{Certificate.Summary, Certificate.Expiry});
  return WithoutKey;
}

} // namespace Tavro
