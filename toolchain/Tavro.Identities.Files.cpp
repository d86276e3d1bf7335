// Identities as files: the "Identities" folder of the application support folder holds PKCS#12
// files without a password and PEM files with certificate and key, read with OpenSSL.
#include "Tavro.Identities.h"

#include "OV.IOUtils.Helpers.h"
#include "Tavro.Certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cIdentitiesFolder = "Identities";

struct TFree {
  void operator()(BIO* A) const { BIO_free(A); }
  void operator()(X509* A) const { X509_free(A); }
  void operator()(EVP_PKEY* A) const { EVP_PKEY_free(A); }
  void operator()(PKCS12* A) const { PKCS12_free(A); }
  void operator()(STACK_OF(X509) * A) const { sk_X509_pop_free(A, X509_free); }
};
template <class T> using TOwned = std::unique_ptr<T, TFree>;

// Files exported from a keychain are often encrypted with RC2 or triple DES, which OpenSSL 3 keeps
// in its legacy provider; the default provider stays available beside it. The provider stays
// loaded for the life of the process, held here.
void LoadLegacyAlgorithms() {
  static OSSL_PROVIDER* const Legacy = [] {
    OSSL_PROVIDER* Provider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    ERR_clear_error();
    return Provider;
  }();
  (void)Legacy;
}

// Refuses every passphrase request: identities are read without a password, and OpenSSL's own
// fallback would ask on the terminal.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

TOwned<BIO> MemoryOf(const std::string& AContent) {
  return TOwned<BIO>(BIO_new_mem_buf(AContent.data(), static_cast<int>(AContent.size())));
}

TIdentity IdentityOf(const X509* ACertificate) {
  TIdentity Identity;
  TCertificateHelper::SubjectSummary(ACertificate, Identity.Description);
  TCertificateHelper::NotAfterUTC(ACertificate, Identity.Expiry);
  return Identity;
}

bool KeyMatches(X509* ACertificate, EVP_PKEY* AKey) {
  const bool Matches = X509_check_private_key(ACertificate, AKey) == 1;
  ERR_clear_error();
  return Matches;
}

// False when the content is not PKCS#12; otherwise AIdentities gains its identity, if it has one
// that opens without a password.
bool ReadPKCS12(const std::string& AContent, TIdentities& AIdentities) {
  LoadLegacyAlgorithms();
  TOwned<BIO> In = MemoryOf(AContent);
  TOwned<PKCS12> Store(In ? d2i_PKCS12_bio(In.get(), nullptr) : nullptr);
  if (!Store) {
    ERR_clear_error();
    return false;
  }
  EVP_PKEY* Key = nullptr;
  X509* Certificate = nullptr;
  STACK_OF(X509)* Chain = nullptr;
  // An empty password also opens files made with none at all.
  const bool Opened = PKCS12_parse(Store.get(), "", &Key, &Certificate, &Chain) == 1;
  TOwned<EVP_PKEY> OwnedKey(Key);
  TOwned<X509> OwnedCertificate(Certificate);
  TOwned<STACK_OF(X509)> OwnedChain(Chain);
  if (Opened && Key && Certificate && KeyMatches(Certificate, Key))
    AIdentities.push_back(IdentityOf(Certificate));
  ERR_clear_error();
  return true;
}

std::vector<TOwned<X509>> PEMCertificates(const std::string& AContent) {
  std::vector<TOwned<X509>> Certificates;
  TOwned<BIO> In = MemoryOf(AContent);
  while (In) {
    TOwned<X509> Certificate(PEM_read_bio_X509(In.get(), nullptr, NoPassphrase, nullptr));
    if (!Certificate)
      break;
    Certificates.push_back(std::move(Certificate));
  }
  ERR_clear_error();
  return Certificates;
}

std::vector<TOwned<EVP_PKEY>> PEMKeys(const std::string& AContent) {
  std::vector<TOwned<EVP_PKEY>> Keys;
  TOwned<BIO> In = MemoryOf(AContent);
  while (In) {
    TOwned<EVP_PKEY> Key(PEM_read_bio_PrivateKey(In.get(), nullptr, NoPassphrase, nullptr));
    if (!Key)
      break;
    Keys.push_back(std::move(Key));
  }
  ERR_clear_error();
  return Keys;
}

// AWithoutKey, when given, gains the certificates whose key the file lacks.
void ReadPEM(const std::string& AContent, TIdentities& AIdentities,
             TIdentities* AWithoutKey = nullptr) {
  const auto Keys = PEMKeys(AContent);
  if (Keys.empty() && !AWithoutKey)
    return;
  for (const auto& Certificate : PEMCertificates(AContent)) {
    const bool HasKey = std::any_of(Keys.begin(), Keys.end(), [&](const TOwned<EVP_PKEY>& Key) {
      return KeyMatches(Certificate.get(), Key.get());
    });
    if (HasKey)
      AIdentities.push_back(IdentityOf(Certificate.get()));
    else if (AWithoutKey)
      AWithoutKey->push_back(IdentityOf(Certificate.get()));
  }
}

std::vector<std::string> FilesByName(const std::string& AFolder) {
  std::vector<std::string> Files;
  std::error_code Ec;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code TypeEc;
    if (It->is_regular_file(TypeEc))
      Files.push_back(It->path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

} // namespace

std::string TIdentitiesFetcher::GetIdentitiesPath() {
  return OV::TPathHelper::GetAppSupportPath(cIdentitiesFolder);
}

TIdentities TIdentitiesFetcher::ReadIdentityFile(const std::string& AFileName) {
  TIdentities Identities;
  std::string Content;
  if (!OV::TFileHelper::ReadAllText(AFileName, Content) || Content.empty())
    return Identities;
  if (!ReadPKCS12(Content, Identities))
    ReadPEM(Content, Identities);
  return Identities;
}

TIdentities TIdentitiesFetcher::GetIdentities() {
  TIdentities Identities;
  for (const std::string& File : FilesByName(GetIdentitiesPath())) {
    TIdentities OfFile = ReadIdentityFile(File);
    Identities.insert(Identities.end(), std::make_move_iterator(OfFile.begin()),
                      std::make_move_iterator(OfFile.end()));
  }
  return Identities;
}

TIdentities TIdentitiesFetcher::GetCertificatesWithoutKey() {
  TIdentities WithoutKey;
  for (const std::string& File : FilesByName(GetIdentitiesPath())) {
    std::string Content;
    if (!OV::TFileHelper::ReadAllText(File, Content) || Content.empty())
      continue;
    TIdentities Identities;
    // A PKCS#12 file without its key does not open as an identity at all; only PEM files are
    // told apart certificate by certificate.
    if (!ReadPKCS12(Content, Identities))
      ReadPEM(Content, Identities, &WithoutKey);
  }
  return WithoutKey;
}

} // namespace Tavro
