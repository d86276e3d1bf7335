#pragma once

#include "OV.DateUtils.h"
#include "OV.Json.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The records exchanged with the remote IDE and passed between the toolchain services and the
// windows. Each record is a plain value; its JSON form (member names and order) is what peers
// see. Dates are written as stored with a "Z" suffix and read back as UTC.
namespace Tavro {

using OV::TDateTime;
using OV::TJSON;

enum class TProfileKind : uint8_t { AppStore, AdHoc, Development, Enterprise };

enum class TProfileState : uint8_t { OnMac, OnAppStoreConnect };

// A set of TProfileState.
class TProfileStates {
public:
  TProfileStates() = default;
  TProfileStates(std::initializer_list<TProfileState> AStates) {
    for (const TProfileState State : AStates)
      Include(State);
  }
  void Include(TProfileState AState) { FBits |= Bit(AState); }
  void Exclude(TProfileState AState) { FBits &= static_cast<uint8_t>(~Bit(AState)); }
  bool Contains(TProfileState AState) const { return (FBits & Bit(AState)) != 0; }
  bool IsEmpty() const { return FBits == 0; }
  bool operator==(const TProfileStates&) const = default;

private:
  static uint8_t Bit(TProfileState AState) { return static_cast<uint8_t>(1u << unsigned(AState)); }
  uint8_t FBits = 0;
};

// One developer certificate embedded in a profile; only DisplayName is filled here.
struct TProfileCertificate {
  std::string CertificateType;
  std::string DisplayName;
  TDateTime Expiry = 0;
  std::string Name;
};

// One provisioning profile file.
struct TProfile {
  std::string AppID;
  std::string BundleID;
  std::vector<TProfileCertificate> Certificates;
  TDateTime CreationDate = 0;
  // The entitlement entries as tab-indented XML lines joined with CR LF.
  std::string Entitlements;
  std::string EntitlementsFileName;
  TDateTime ExpirationDate = 0;
  std::string FileName;
  TDateTime FileDateTime = 0;
  TProfileKind Kind = TProfileKind::AppStore;
  std::vector<std::string> Platforms;
  std::string ProfileName;
  std::vector<std::string> ProvisionedDevices;
  TProfileStates States;
  bool TaskAllow = false;
  std::string TeamIdentifier;
  std::vector<std::string> TeamIdentifiers;
  std::string UUID;

  TJSON ToJSONValue() const;
  std::string ToJSON() const;
  // Raises EConvertError for a date that is not ISO 8601 and for "Entitlements" that is not
  // compressed text.
  void FromJSONValue(const TJSON& AValue);
  // Text that is not JSON changes nothing.
  void FromJSON(const std::string& AValue);

  // The kind as the IDE asks for it: never Enterprise (unlike Kind); a macOS profile that lists
  // devices is Development.
  TProfileKind GetProfileKind() const;
  bool Exists() const;
  bool IsValid() const;
  // Whether the profile's file was decoded and read: every profile carries a UUID. An entry that
  // could not be read holds its file name and time stamp alone.
  bool WasRead() const;
  std::vector<std::string> CertDescriptions() const;
};

using TProfiles = std::vector<TProfile>;

class TProfilesHelper {
public:
  static int Count(const TProfiles& AProfiles) { return static_cast<int>(AProfiles.size()); }
  // The first profile whose FileName (UUID) equals the argument exactly; AIndex is untouched
  // when there is none.
  static bool FindIndexFromFileName(const TProfiles& AProfiles, const std::string& AFileName,
                                    int& AIndex);
  static bool FindIndexFromUUID(const TProfiles& AProfiles, const std::string& AUUID, int& AIndex);
  static TJSON ToJSONValue(const TProfiles& AProfiles);
  static std::string ToJSON(const TProfiles& AProfiles);
  // Appends one profile per element when AValue is an array; anything else adds nothing.
  static void FromJSONValue(TProfiles& AProfiles, const TJSON& AValue);
  static void FromJSON(TProfiles& AProfiles, const std::string& AValue);
};

// One code-signing identity.
struct TIdentity {
  std::string Description;
  // The end of the certificate's validity in UTC, whole seconds; 0 when unknown.
  TDateTime Expiry = 0;

  TJSON ToJSONValue() const;
  std::string ToJSON() const;
  void FromJSONValue(const TJSON& AValue);
  void FromJSON(const std::string& AValue);
  // "Description [Expires dd-MMM-yyyy]" with the host locale's month name, or the
  // description alone when the expiry is unknown.
  std::string LongDescription() const;
};

using TIdentities = std::vector<TIdentity>;

class TIdentitiesHelper {
public:
  static TJSON ToJSONValue(const TIdentities& AIdentities);
  static std::string ToJSON(const TIdentities& AIdentities);
  static void FromJSONValue(TIdentities& AIdentities, const TJSON& AValue);
  static void FromJSON(TIdentities& AIdentities, const std::string& AValue);
  // Each description in double quotes (inner quotes doubled), joined by ASeparator.
  static std::string ToText(const TIdentities& AIdentities, const std::string& ASeparator);
};

// One notarization, signing or upload job.
struct TALToolInfo {
  std::string AppleID;
  std::string AppType;
  std::string BundleID;
  std::string CertName;
  std::string ExtraOptions;
  std::string Password;
  std::string Provider;
  // A notarytool keychain profile ("notarytool store-credentials"); when set, notarytool takes
  // its credentials from the keychain and the Apple ID and password are not used.
  std::string KeychainProfile;
  // An App Store Connect API key (key ID, issuer ID, path of its .p8 file); when the key ID is
  // set, the tools authenticate with the key and the Apple ID, password and team are not used.
  std::string ApiKeyID;
  std::string ApiIssuerID;
  std::string ApiKeyPath;
  // The generic-password item of the keychain that holds Password for AppleID, when the password
  // came from there: altool then reads it itself ("@keychain:<item>"). Empty: altool gets
  // Password through its environment.
  std::string PasswordItem;
  bool StapleTicket = false;
  // Path of the app, archive or package.
  std::string Target;

  bool IsPackage() const;
  bool UsesApiKey() const { return !ApiKeyID.empty(); }
};

// One App Store Connect provider (team).
struct TProvider {
  std::string Name;
  std::string PublicID;
  std::string ShortName;
  std::string WWDRTeamID;
  std::string KeyValue;

  std::string DisplayValue() const;
};

// What the remote IDE says about the app it wants handled.
struct TTargetInfo {
  std::string User;
  std::string Profile;
  // Relative to the PAServer scratch folder of User and Profile; may be quoted.
  std::string FileName;
  std::string DeviceID;
  int BuildKind = 0;

  TTargetInfo() = default;
  TTargetInfo(const std::string& AProfile, const std::string& AFileName)
      : Profile(AProfile), FileName(AFileName) {}
  static TTargetInfo Create(const std::string& AProfile, const std::string& AFileName) {
    return TTargetInfo(AProfile, AFileName);
  }

  TJSON ToJSONValue() const;
  std::string ToJSON() const;
  // Missing strings read as empty, a missing or non-integer "buildkind" as 0.
  void FromJSONValue(const TJSON& AValue);
  void FromJSON(const std::string& AValue);
};

struct TSDK {
  std::string Name;
  std::string Path;
  std::string Build;
  std::string Version;
  bool IsSimulator = false;

  static TSDK Create(const TJSON& AValue);
  TJSON ToJSONValue() const;
  std::string ToJSON() const;
  void FromJSONValue(const TJSON& AValue);
};

struct TXcodeInfo {
  std::string Version;
  std::string Build;

  TJSON ToJSONValue() const;
  void FromJSONValue(const TJSON& AValue);
};

struct TSDKInfo {
  TXcodeInfo Xcode;
  std::vector<TSDK> SDKs;

  TJSON ToJSONValue() const;
  std::string ToJSON() const;
  // Reads "Xcode" when present and appends one SDK per element of "SDKs".
  void FromJSONValue(const TJSON& AValue);
  void FromJSON(const std::string& AValue);
};

} // namespace Tavro
