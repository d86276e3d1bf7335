#include "Tavro.Test.Profiles.h"

#include "OV.Libplist.h"
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {

struct TFree {
  void operator()(BIO* A) const { BIO_free(A); }
  void operator()(X509* A) const { X509_free(A); }
  void operator()(EVP_PKEY* A) const { EVP_PKEY_free(A); }
  void operator()(PKCS12* A) const { PKCS12_free(A); }
  void operator()(CMS_ContentInfo* A) const { CMS_ContentInfo_free(A); }
};
template <class T> using TOwned = std::unique_ptr<T, TFree>;

// Seconds from 1970 to 2001, where property-list dates count from.
constexpr int64_t cPlistEpoch = 978307200;

void Check(bool AOk, const char* AWhat) {
  if (!AOk) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(std::string("test fixture: ") + AWhat + " failed");
  }
}

TOwned<EVP_PKEY> NewKey() {
  TOwned<EVP_PKEY> Key(EVP_EC_gen("P-256"));
  Check(Key != nullptr, "key generation");
  return Key;
}

void AddName(X509_NAME* AName, const char* AField, const std::string& AValue) {
  Check(X509_NAME_add_entry_by_txt(AName, AField, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(AValue.c_str()), -1, -1,
                                   0) == 1,
        "certificate name");
}

TOwned<X509> NewCertificate(EVP_PKEY* AKey, const std::string& ACommonName,
                            const std::string& ANotAfter) {
  TOwned<X509> Certificate(X509_new());
  Check(Certificate != nullptr, "certificate");
  X509_set_version(Certificate.get(), 2);
  unsigned char Serial[8];
  RAND_bytes(Serial, sizeof Serial);
  Serial[0] &= 0x7F;
  BIGNUM* Number = BN_bin2bn(Serial, sizeof Serial, nullptr);
  BN_to_ASN1_INTEGER(Number, X509_get_serialNumber(Certificate.get()));
  BN_free(Number);
  X509_gmtime_adj(X509_getm_notBefore(Certificate.get()), -86400);
  Check(ASN1_TIME_set_string(X509_getm_notAfter(Certificate.get()), ANotAfter.c_str()) == 1,
        "certificate expiry");
  X509_NAME* Name = X509_get_subject_name(Certificate.get());
  AddName(Name, "UID", "TAVROTEST");
  if (!ACommonName.empty())
    AddName(Name, "CN", ACommonName);
  AddName(Name, "OU", "ABCDE12345");
  AddName(Name, "O", "Example Team");
  AddName(Name, "C", "US");
  X509_set_issuer_name(Certificate.get(), Name);
  X509_set_pubkey(Certificate.get(), AKey);
  Check(X509_sign(Certificate.get(), AKey, EVP_sha256()) > 0, "certificate signature");
  return Certificate;
}

std::string DERof(X509* ACertificate) {
  unsigned char* Data = nullptr;
  const int Length = i2d_X509(ACertificate, &Data);
  Check(Length > 0, "certificate encoding");
  std::string Bytes(reinterpret_cast<const char*>(Data), static_cast<size_t>(Length));
  OPENSSL_free(Data);
  return Bytes;
}

// The one signer of every fixture profile, made once per process.
struct TSigner {
  TOwned<EVP_PKEY> Key;
  TOwned<X509> Certificate;
};

TSigner& Signer() {
  static TSigner Instance;
  static std::once_flag Made;
  std::call_once(Made, [] {
    Instance.Key = NewKey();
    Instance.Certificate =
        NewCertificate(Instance.Key.get(), "Tavro Test Profile Signing", "20991231235959Z");
  });
  return Instance;
}

std::string NewUUID() {
  unsigned char Bytes[16];
  RAND_bytes(Bytes, sizeof Bytes);
  Bytes[6] = static_cast<unsigned char>((Bytes[6] & 0x0F) | 0x40);
  Bytes[8] = static_cast<unsigned char>((Bytes[8] & 0x3F) | 0x80);
  char Text[37];
  std::snprintf(Text, sizeof Text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", Bytes[0],
                Bytes[1], Bytes[2], Bytes[3], Bytes[4], Bytes[5], Bytes[6], Bytes[7], Bytes[8],
                Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
  return Text;
}

plist_t Strings(const std::vector<std::string>& AItems) {
  plist_t Array = plist_new_array();
  for (const std::string& Item : AItems)
    plist_array_append_item(Array, plist_new_string(Item.c_str()));
  return Array;
}

plist_t Date(int64_t AUnix) {
  return OV::Libplist::NewDate(static_cast<int32_t>(AUnix - cPlistEpoch), 0);
}

void Set(plist_t ADict, const char* AKey, plist_t AValue) {
  plist_dict_set_item(ADict, AKey, AValue);
}

plist_t Entitlements(const TProfileFixture& AFixture) {
  const std::string AppIdentifier = AFixture.TeamID + "." + AFixture.BundleID;
  const bool Debuggable = AFixture.Kind == TFixtureKind::Development;
  plist_t Dict = plist_new_dict();
  Set(Dict,
      AFixture.MacStyleAppIdentifier ? "com.apple.application-identifier"
                                     : "application-identifier",
      plist_new_string(AppIdentifier.c_str()));
  Set(Dict, "keychain-access-groups", Strings({AFixture.TeamID + ".*", "com.apple.token"}));
  Set(Dict, "get-task-allow", plist_new_bool(Debuggable));
  if (!AFixture.WithoutTeamIdentifierEntitlement)
    Set(Dict, "com.apple.developer.team-identifier", plist_new_string(AFixture.TeamID.c_str()));
  Set(Dict, "aps-environment", plist_new_string(Debuggable ? "development" : "production"));
  if (AFixture.Kind == TFixtureKind::AppStore)
    Set(Dict, "beta-reports-active", plist_new_bool(1));
  return Dict;
}

plist_t DeveloperCertificates(const TProfileFixture& AFixture) {
  std::vector<std::string> Names = AFixture.CertificateNames;
  if (Names.empty())
    Names.push_back(DefaultCertificateName(AFixture.Kind));
  plist_t Array = plist_new_array();
  for (const std::string& Name : Names) {
    const TOwned<EVP_PKEY> Key = NewKey();
    const TOwned<X509> Certificate = NewCertificate(Key.get(), Name, "20300101000000Z");
    const std::string DER = DERof(Certificate.get());
    plist_array_append_item(Array, OV::Libplist::NewData(DER.data(), DER.size()));
  }
  return Array;
}

std::vector<std::string> DevicesOf(const TProfileFixture& AFixture) {
  if (!AFixture.Devices.empty())
    return AFixture.Devices;
  if (AFixture.Kind == TFixtureKind::Development || AFixture.Kind == TFixtureKind::AdHoc)
    return DefaultDevices();
  return {};
}

void WriteBytes(const std::string& AFileName, const std::string& ABytes) {
  const fs::path Path(AFileName);
  if (Path.has_parent_path())
    fs::create_directories(Path.parent_path());
  std::ofstream Out(AFileName, std::ios::binary | std::ios::trunc);
  Out << ABytes;
  Check(static_cast<bool>(Out), "writing a fixture file");
}

std::string BioText(BIO* ABio) {
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(ABio, &Data);
  return std::string(Data, static_cast<size_t>(Length));
}

void LoadLegacyAlgorithms() {
  static std::once_flag Loaded;
  std::call_once(Loaded, [] { OSSL_PROVIDER_try_load(nullptr, "legacy", 1); });
}

} // namespace

std::vector<std::string> DefaultDevices() {
  return {"00008030-001A2B3C4D5E6F70", "8f3e2b1c0d4a5968778695a4b3c2d1e0f9081726"};
}

std::string DefaultCertificateName(TFixtureKind AKind) {
  switch (AKind) {
  case TFixtureKind::Development:
    return "Apple Development: Jane Appleseed (ABCDE12345)";
  case TFixtureKind::Enterprise:
    return "iPhone Distribution: Example Enterprise";
  default:
    return "Apple Distribution: Example Team (ABCDE12345)";
  }
}

std::string ProfilePlist(const TProfileFixture& AFixture) {
  plist_t Root = plist_new_dict();
  Set(Root, "AppIDName", plist_new_string(AFixture.AppIDName.c_str()));
  Set(Root, "ApplicationIdentifierPrefix", Strings({AFixture.TeamID}));
  Set(Root, "CreationDate", Date(AFixture.CreationDate));
  Set(Root, "Platform", Strings(AFixture.Platforms));
  Set(Root, "IsXcodeManaged", plist_new_bool(AFixture.Kind == TFixtureKind::Development));
  Set(Root, "DeveloperCertificates", DeveloperCertificates(AFixture));
  Set(Root, "Entitlements", Entitlements(AFixture));
  Set(Root, "ExpirationDate", Date(AFixture.ExpirationDate));
  Set(Root, "Name", plist_new_string(AFixture.Name.c_str()));
  const std::vector<std::string> Devices = DevicesOf(AFixture);
  if (!Devices.empty())
    Set(Root, "ProvisionedDevices", Strings(Devices));
  if (AFixture.Kind == TFixtureKind::Enterprise)
    Set(Root, "ProvisionsAllDevices", plist_new_bool(1));
  Set(Root, "TeamIdentifier", Strings({AFixture.TeamID}));
  Set(Root, "TeamName", plist_new_string(AFixture.TeamName.c_str()));
  Set(Root, "TimeToLive",
      plist_new_uint(
          static_cast<uint64_t>((AFixture.ExpirationDate - AFixture.CreationDate) / 86400)));
  const std::string UUID = AFixture.UUID.empty() ? NewUUID() : AFixture.UUID;
  Set(Root, "UUID", plist_new_string(UUID.c_str()));
  Set(Root, "Version", plist_new_uint(1));
  const std::string Text = OV::Libplist::ToXML(Root);
  plist_free(Root);
  Check(!Text.empty(), "property list");
  return Text;
}

std::string BinaryPlist(const std::string& AXML) {
  plist_t Root = nullptr;
  plist_from_xml(AXML.data(), static_cast<uint32_t>(AXML.size()), &Root);
  Check(Root != nullptr, "property list");
  const std::string Binary = OV::Libplist::ToBinary(Root);
  plist_free(Root);
  Check(!Binary.empty(), "binary property list");
  return Binary;
}

std::string SignContent(const std::string& AContent, TEnvelopeForm AForm) {
  TSigner& Signing = Signer();
  TOwned<BIO> In(BIO_new_mem_buf(AContent.data(), static_cast<int>(AContent.size())));
  unsigned Flags = CMS_BINARY;
  if (AForm == TEnvelopeForm::Indefinite)
    Flags |= CMS_STREAM;
  if (AForm == TEnvelopeForm::Detached)
    Flags |= CMS_DETACHED;
  TOwned<CMS_ContentInfo> Envelope(
      CMS_sign(Signing.Certificate.get(), Signing.Key.get(), nullptr, In.get(), Flags));
  Check(Envelope != nullptr, "CMS signing");
  TOwned<BIO> Out(BIO_new(BIO_s_mem()));
  // Streaming signs while it writes, so it reads the content again.
  const int Written =
      AForm == TEnvelopeForm::Indefinite
          ? i2d_CMS_bio_stream(Out.get(), Envelope.get(), In.get(), static_cast<int>(Flags))
          : i2d_CMS_bio(Out.get(), Envelope.get());
  Check(Written == 1, "CMS encoding");
  return BioText(Out.get());
}

std::string WriteProfile(const std::string& AFileName, const TProfileFixture& AFixture) {
  const std::string Plist = ProfilePlist(AFixture);
  WriteBytes(AFileName, SignContent(Plist));
  return Plist;
}

std::string XcodeProfilesFolder(const std::string& AHome) {
  return AHome + "/Library/Developer/Xcode/UserData/Provisioning Profiles";
}

std::string DeviceProfilesFolder(const std::string& AHome) {
  return AHome + "/Library/MobileDevice/Provisioning Profiles";
}

std::string CertificateDER(const TIdentityFixture& AFixture) {
  const TOwned<EVP_PKEY> Key = NewKey();
  const TOwned<X509> Certificate =
      NewCertificate(Key.get(), AFixture.CommonName, AFixture.NotAfter);
  return DERof(Certificate.get());
}

void WritePKCS12(const std::string& AFileName, const TIdentityFixture& AFixture,
                 const std::string& APassword, bool ALegacy) {
  if (ALegacy)
    LoadLegacyAlgorithms();
  const TOwned<EVP_PKEY> Key = NewKey();
  const TOwned<X509> Certificate =
      NewCertificate(Key.get(), AFixture.CommonName, AFixture.NotAfter);
  const int KeyCipher = ALegacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  const int CertificateCipher = ALegacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  TOwned<PKCS12> Store(PKCS12_create(APassword.c_str(), "Tavro test identity", Key.get(),
                                     Certificate.get(), nullptr, KeyCipher, CertificateCipher, 0, 0,
                                     0));
  Check(Store != nullptr, "PKCS#12");
  TOwned<BIO> Out(BIO_new(BIO_s_mem()));
  Check(i2d_PKCS12_bio(Out.get(), Store.get()) == 1, "PKCS#12 encoding");
  WriteBytes(AFileName, BioText(Out.get()));
}

void WritePEM(const std::string& AFileName, const TIdentityFixture& AFixture, bool AWithKey,
              const std::string& APassword) {
  const TOwned<EVP_PKEY> Key = NewKey();
  const TOwned<X509> Certificate =
      NewCertificate(Key.get(), AFixture.CommonName, AFixture.NotAfter);
  TOwned<BIO> Out(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(Out.get(), Certificate.get()) == 1, "PEM certificate");
  if (AWithKey) {
    const EVP_CIPHER* Cipher = APassword.empty() ? nullptr : EVP_aes_256_cbc();
    Check(PEM_write_bio_PKCS8PrivateKey(Out.get(), Key.get(), Cipher, APassword.c_str(),
                                        static_cast<int>(APassword.size()), nullptr, nullptr) == 1,
          "PEM key");
  }
  WriteBytes(AFileName, BioText(Out.get()));
}

} // namespace Tavro::Test
