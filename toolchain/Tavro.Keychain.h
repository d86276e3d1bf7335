#pragma once

#include "OV.DateUtils.h"

#include <string>
#include <vector>

// What the Mac's security tool reports about the keychain, read as plain text: the identity list
// of "find-identity" and the PEM certificates of "find-certificate -p".
namespace Tavro {

// One entry of the identity list.
struct TKeychainIdentity {
  // The certificate's SHA-1, as 40 upper-case hexadecimal digits.
  std::string Hash;
  // The certificate's name in the keychain (its common name).
  std::string Name;
  // Why the identity cannot sign, as the tool marks it ("CSSMERR_TP_CERT_EXPIRED"); empty when it
  // is valid.
  std::string Problem;

  bool IsValid() const { return Problem.empty(); }
  bool IsExpired() const;
  bool IsRevoked() const;
};

// One certificate of PEM output, with the fields the system shows.
struct TKeychainCertificate {
  // SHA-1 of the DER form, as 40 upper-case hexadecimal digits (the identity list's form).
  std::string Hash;
  // The subject summary (the common name); empty when the subject has none.
  std::string Summary;
  // The validity end, UTC, whole seconds; 0 when it cannot be read.
  OV::TDateTime Expiry = 0;
};

class TKeychain {
public:
  static constexpr const char* cSecurityTool = "/usr/bin/security";
  // Every code-signing identity, invalid ones with their mark. With -v the tool would list only
  // the valid ones, and expired identities would vanish instead of showing their past expiry.
  static constexpr const char* cFindIdentityParams = "find-identity -p codesigning";
  static constexpr const char* cExpiredMark = "CSSMERR_TP_CERT_EXPIRED";
  static constexpr const char* cRevokedMark = "CSSMERR_TP_CERT_REVOKED";

  // The parameters that print, as PEM, every certificate whose name is AName (all of them: two
  // certificates can share a name).
  static std::string FindCertificateParams(const std::string& AName);
  // The parameters that print every certificate of the keychains as PEM.
  static std::string FindAllCertificatesParams();

  // The entries of a find-identity report, in order. The report lists all matching identities
  // first and, without -v, then the valid ones again: only the first list is read.
  static std::vector<TKeychainIdentity> ParseFindIdentity(const std::string& AOutput);
  // The certificates of PEM text, in order; text between them and blocks that do not decode are
  // passed over.
  static std::vector<TKeychainCertificate> ParseCertificates(const std::string& APEM);
  // Whether a certificate's name is one of Apple's developer certificate kinds
  // ("Apple Development: …", "Developer ID Installer: …").
  static bool IsDeveloperCertificateName(const std::string& AName);
};

} // namespace Tavro
