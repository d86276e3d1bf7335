#include "Tavro.Keychain.h"

#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

namespace Tavro {

namespace {

// "  1) 0123…CDEF "Apple Development: Jane Doe (ABCDE12345)"", optionally followed by the reason
// in parentheses. The name runs to the last quote, so quotes and parentheses inside it stay.
const std::regex& IdentityLine() {
  static const std::regex Line(
      R"re(^\s*\d+\)\s+([0-9A-Fa-f]{40})\s+"(.*)"(?:\s+\(([^()"]*)\))?\s*$)re");
  return Line;
}

// "     2 identities found", "     1 valid identities found": the end of one list.
const std::regex& CountLine() {
  static const std::regex Line(R"(^\s*\d+\s+(valid\s+)?identit(y|ies)\s+found\s*$)");
  return Line;
}

std::string UpperHex(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  return AText;
}

struct TFree {
  void operator()(BIO* A) const { BIO_free(A); }
  void operator()(X509* A) const { X509_free(A); }
};

std::string SHA1Of(const X509* ACertificate) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (X509_digest(ACertificate, EVP_sha1(), Digest, &Length) != 1)
    return "";
  static constexpr char cDigits[] = "0123456789ABCDEF";
  std::string Hex;
  for (unsigned int I = 0; I < Length; ++I) {
    Hex += cDigits[Digest[I] >> 4];
    Hex += cDigits[Digest[I] & 0x0F];
  }
  return Hex;
}

// The kinds of certificate Apple issues to developers, by the start of their common name.
constexpr const char* cDeveloperCertificateKinds[] = {
    "Apple Development",
    "Apple Distribution",
    "iPhone Developer",
    "iPhone Distribution",
    "Mac Developer",
    "Mac App Distribution",
    "Mac Installer Distribution",
    "3rd Party Mac Developer Application",
    "3rd Party Mac Developer Installer",
    "Developer ID Application",
    "Developer ID Installer",
};

} // namespace

bool TKeychainIdentity::IsExpired() const {
  return Problem == TKeychain::cExpiredMark;
}

bool TKeychainIdentity::IsRevoked() const {
  return Problem == TKeychain::cRevokedMark;
}

std::string TKeychain::FindCertificateParams(const std::string& AName) {
  return "find-certificate -a -c " + OV::QuoteParam(AName) + " -p";
}

std::string TKeychain::FindAllCertificatesParams() {
  return "find-certificate -a -p";
}

std::vector<TKeychainIdentity> TKeychain::ParseFindIdentity(const std::string& AOutput) {
  std::vector<TKeychainIdentity> Identities;
  for (const std::string& Line : OV::SplitLines(AOutput)) {
    if (std::regex_match(Line, CountLine()))
      break;
    std::smatch Match;
    if (std::regex_match(Line, Match, IdentityLine()))
      Identities.push_back({UpperHex(Match[1].str()), Match[2].str(), Match[3].str()});
  }
  return Identities;
}

std::vector<TKeychainCertificate> TKeychain::ParseCertificates(const std::string& APEM) {
  std::vector<TKeychainCertificate> Certificates;
  std::unique_ptr<BIO, TFree> In(BIO_new_mem_buf(APEM.data(), static_cast<int>(APEM.size())));
  while (In) {
    std::unique_ptr<X509, TFree> Certificate(
        PEM_read_bio_X509(In.get(), nullptr, nullptr, const_cast<char*>("")));
    if (!Certificate) {
      // The reader has gone past a block it could not decode; only the end stops it.
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE)
        break;
      ERR_clear_error();
      continue;
    }
    TKeychainCertificate Fields;
    Fields.Hash = SHA1Of(Certificate.get());
    TCertificateHelper::SubjectSummary(Certificate.get(), Fields.Summary);
    TCertificateHelper::NotAfterUTC(Certificate.get(), Fields.Expiry);
    Certificates.push_back(std::move(Fields));
  }
  ERR_clear_error();
  return Certificates;
}

bool TKeychain::IsDeveloperCertificateName(const std::string& AName) {
  return std::any_of(
      std::begin(cDeveloperCertificateKinds), std::end(cDeveloperCertificateKinds),
      [&](const char* AKind) { return AName.rfind(std::string(AKind) + ":", 0) == 0; });
}

} // namespace Tavro
