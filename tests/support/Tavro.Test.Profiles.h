#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Realistic provisioning profiles and signing identities made at test time: throw-away keys and
// self-signed certificates, property lists laid out as Apple's, profiles signed as CMS
// SignedData in binary mode with the property list inside.
namespace Tavro::Test {

enum class TFixtureKind { Development, AdHoc, AppStore, Enterprise };

// 2024-01-01T00:00:00Z and 2025-01-01T00:00:00Z as Unix time.
inline constexpr int64_t cFixtureCreation = 1704067200;
inline constexpr int64_t cFixtureExpiration = 1735689600;

struct TProfileFixture {
  TFixtureKind Kind{TFixtureKind::Development};
  std::string Name{"Tavro Test Profile"};
  std::string AppIDName{"Tavro Test App"};
  std::string TeamID{"ABCDE12345"};
  std::string TeamName{"Example Team"};
  // Without the team prefix: "com.example.app", a wildcard "com.example.*", or "*".
  std::string BundleID{"com.example.app"};
  // Made up when empty.
  std::string UUID{};
  // Development and ad hoc profiles get two devices when none are given; the other kinds
  // list none.
  std::vector<std::string> Devices{};
  // One certificate named after the kind when none are given.
  std::vector<std::string> CertificateNames{};
  std::vector<std::string> Platforms{"iOS"};
  int64_t CreationDate{cFixtureCreation};
  int64_t ExpirationDate{cFixtureExpiration};
  // Profiles for macOS apps name the application identifier "com.apple.application-identifier".
  bool MacStyleAppIdentifier{false};
  // Leaves "com.apple.developer.team-identifier" out of the entitlements.
  bool WithoutTeamIdentifierEntitlement{false};
};

// The devices a development or ad hoc fixture lists by default.
std::vector<std::string> DefaultDevices();
// The certificate name a fixture of AKind carries by default.
std::string DefaultCertificateName(TFixtureKind AKind);

// The property list the profile carries (XML, as the security tool prints it).
std::string ProfilePlist(const TProfileFixture& AFixture);
// The same property list in the binary form.
std::string BinaryPlist(const std::string& AXML);

// How SignContent lays out the envelope.
enum class TEnvelopeForm {
  // DER: definite lengths throughout.
  DER,
  // BER with indefinite lengths and the content in a constructed string, as a streaming signer
  // writes it.
  Indefinite,
  // The signature only; the content is not in the envelope.
  Detached,
};

// AContent signed with a throw-away certificate: CMS SignedData holding AContent.
std::string SignContent(const std::string& AContent, TEnvelopeForm AForm = TEnvelopeForm::DER);
// Writes the signed profile to AFileName (folders made as needed); gives the property list.
std::string WriteProfile(const std::string& AFileName, const TProfileFixture& AFixture);

// Where profiles are installed in AHome: Xcode's folder and the older device folder.
std::string XcodeProfilesFolder(const std::string& AHome);
std::string DeviceProfilesFolder(const std::string& AHome);

struct TIdentityFixture {
  // An empty name leaves the common name out of the subject.
  std::string CommonName{"Developer ID Application: Example Team (ABCDE12345)"};
  // The certificate's notAfter as ASN.1 time text (UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime
  // "YYYYMMDDHHMMSS[.fff]Z").
  std::string NotAfter{"20300601120000Z"};
};

// A self-signed certificate, DER-encoded.
std::string CertificateDER(const TIdentityFixture& AFixture);
// A PKCS#12 file with the certificate and its key; an empty password makes one without.
// ALegacy encrypts with RC2/triple DES as older keychains export.
void WritePKCS12(const std::string& AFileName, const TIdentityFixture& AFixture,
                 const std::string& APassword = "", bool ALegacy = false);
// A PEM file with the certificate, and its key when AWithKey (encrypted with APassword when
// that is not empty).
void WritePEM(const std::string& AFileName, const TIdentityFixture& AFixture, bool AWithKey,
              const std::string& APassword = "");

} // namespace Tavro::Test
