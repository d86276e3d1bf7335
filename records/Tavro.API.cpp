#include "Tavro.API.h"

#include "OV.Base64.Helpers.h"

#include <algorithm>

namespace Tavro {

namespace {

const TJSON* Member(const TJSON& AObject, const char* AKey) {
  if (!AObject.is_object())
    return nullptr;
  const auto It = AObject.find(AKey);
  return It == AObject.end() ? nullptr : &*It;
}

// Members of another type than expected read as missing.
std::string ReadString(const TJSON& AObject, const char* AKey) {
  const TJSON* Value = Member(AObject, AKey);
  return Value && Value->is_string() ? Value->get<std::string>() : std::string();
}

bool ReadBoolean(const TJSON& AObject, const char* AKey) {
  const TJSON* Value = Member(AObject, AKey);
  return Value && Value->is_boolean() && Value->get<bool>();
}

std::vector<std::string> ReadStrings(const TJSON& AObject, const char* AKey) {
  std::vector<std::string> Items;
  const TJSON* Value = Member(AObject, AKey);
  if (!Value || !Value->is_array())
    return Items;
  for (const TJSON& Item : *Value)
    if (Item.is_string())
      Items.push_back(Item.get<std::string>());
  return Items;
}

// A missing or empty date member leaves ADate as it is; any other text must be ISO 8601.
void ReadDate(const TJSON& AObject, const char* AKey, TDateTime& ADate) {
  const std::string Text = ReadString(AObject, AKey);
  if (!Text.empty())
    ADate = OV::ISO8601ToDate(Text);
}

// Integers outside the int range are not the integer the member stands for.
int ReadInteger(const TJSON& AObject, const char* AKey) {
  const TJSON* Value = Member(AObject, AKey);
  if (!Value || !Value->is_number_integer())
    return 0;
  if (Value->is_number_unsigned()) {
    const auto Number = Value->get<uint64_t>();
    return Number <= uint64_t(INT32_MAX) ? static_cast<int>(Number) : 0;
  }
  const auto Number = Value->get<int64_t>();
  return Number >= INT32_MIN && Number <= INT32_MAX ? static_cast<int>(Number) : 0;
}

TJSON StringArray(const std::vector<std::string>& AItems) {
  TJSON Array = TJSON::array();
  for (const std::string& Item : AItems)
    Array.push_back(Item);
  return Array;
}

template <class TRecord> void AppendEach(std::vector<TRecord>& AItems, const TJSON& AValue) {
  if (!AValue.is_array())
    return;
  for (const TJSON& Element : AValue) {
    TRecord Item;
    Item.FromJSONValue(Element);
    AItems.push_back(std::move(Item));
  }
}

template <class TRecord> TJSON ArrayOf(const std::vector<TRecord>& AItems) {
  TJSON Array = TJSON::array();
  for (const TRecord& Item : AItems)
    Array.push_back(Item.ToJSONValue());
  return Array;
}

// Runs AReader over the parsed text; text that is not JSON is ignored.
template <class TReader> void ReadText(const std::string& AText, TReader AReader) {
  const TJSON Value = OV::TJSONHelper::Parse(AText);
  if (!Value.is_discarded())
    AReader(Value);
}

template <class TRecord>
bool FindIndex(const std::vector<TRecord>& AItems, std::string TRecord::*AField,
               const std::string& AWanted, int& AIndex) {
  const auto It = std::find_if(AItems.begin(), AItems.end(),
                               [&](const TRecord& Item) { return Item.*AField == AWanted; });
  if (It == AItems.end())
    return false;
  AIndex = static_cast<int>(It - AItems.begin());
  return true;
}

std::string Quoted(const std::string& AText) {
  std::string Out = "\"";
  for (const char C : AText) {
    if (C == '"')
      Out += '"';
    Out += C;
  }
  return Out + '"';
}

} // namespace

// TProfile

TJSON TProfile::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["AppID"] = AppID;
  Value["BundleID"] = BundleID;
  Value["CreationDate"] = OV::DateToISO8601(CreationDate);
  Value["Entitlements"] = OV::TBase64Helper::CompressEncode(Entitlements);
  Value["ExpiryDate"] = OV::DateToISO8601(ExpirationDate);
  Value["FileName"] = FileName;
  Value["TaskAllow"] = TaskAllow;
  Value["Platforms"] = StringArray(Platforms);
  Value["ProfileName"] = ProfileName;
  Value["UUID"] = UUID;
  Value["CertDescriptions"] = StringArray(CertDescriptions());
  Value["ProvisionedDevices"] = StringArray(ProvisionedDevices);
  return Value;
}

std::string TProfile::ToJSON() const {
  return OV::TJSONHelper::ToJSON(ToJSONValue());
}

void TProfile::FromJSONValue(const TJSON& AValue) {
  Certificates.clear();
  ProvisionedDevices.clear();
  Platforms.clear();
  CreationDate = 0;
  ExpirationDate = 0;

  AppID = ReadString(AValue, "AppID");
  BundleID = ReadString(AValue, "BundleID");
  ReadDate(AValue, "CreationDate", CreationDate);
  // An empty member stands for no entitlements, as a missing one does.
  const std::string Encoded = ReadString(AValue, "Entitlements");
  Entitlements = Encoded.empty() ? std::string() : OV::TBase64Helper::DecodeDecompress(Encoded);
  ReadDate(AValue, "ExpiryDate", ExpirationDate);
  FileName = ReadString(AValue, "FileName");
  TaskAllow = ReadBoolean(AValue, "TaskAllow");
  Platforms = ReadStrings(AValue, "Platforms");
  ProfileName = ReadString(AValue, "ProfileName");
  UUID = ReadString(AValue, "UUID");
  for (const std::string& Description : ReadStrings(AValue, "CertDescriptions")) {
    TProfileCertificate Certificate;
    Certificate.DisplayName = Description;
    Certificates.push_back(std::move(Certificate));
  }
  ProvisionedDevices = ReadStrings(AValue, "ProvisionedDevices");
}

void TProfile::FromJSON(const std::string& AValue) {
  ReadText(AValue, [this](const TJSON& Value) { FromJSONValue(Value); });
}

TProfileKind TProfile::GetProfileKind() const {
  if (TaskAllow)
    return TProfileKind::Development;
  // macOS has no ad hoc distribution: its development profiles list devices but carry no
  // get-task-allow.
  const bool Mac = std::find(Platforms.begin(), Platforms.end(), "OSX") != Platforms.end();
  if (!ProvisionedDevices.empty())
    return Mac ? TProfileKind::Development : TProfileKind::AdHoc;
  return TProfileKind::AppStore;
}

bool TProfile::Exists() const {
  return !AppID.empty() && !ProfileName.empty();
}

bool TProfile::WasRead() const {
  return !UUID.empty();
}

bool TProfile::IsValid() const {
  return Exists() && !Certificates.empty();
}

std::vector<std::string> TProfile::CertDescriptions() const {
  std::vector<std::string> Names;
  Names.reserve(Certificates.size());
  for (const TProfileCertificate& Certificate : Certificates)
    Names.push_back(Certificate.DisplayName);
  return Names;
}

// TProfilesHelper

bool TProfilesHelper::FindIndexFromFileName(const TProfiles& AProfiles,
                                            const std::string& AFileName, int& AIndex) {
  return FindIndex(AProfiles, &TProfile::FileName, AFileName, AIndex);
}

bool TProfilesHelper::FindIndexFromUUID(const TProfiles& AProfiles, const std::string& AUUID,
                                        int& AIndex) {
  return FindIndex(AProfiles, &TProfile::UUID, AUUID, AIndex);
}

TJSON TProfilesHelper::ToJSONValue(const TProfiles& AProfiles) {
  return ArrayOf(AProfiles);
}

std::string TProfilesHelper::ToJSON(const TProfiles& AProfiles) {
  return OV::TJSONHelper::ToJSON(ToJSONValue(AProfiles));
}

void TProfilesHelper::FromJSONValue(TProfiles& AProfiles, const TJSON& AValue) {
  AppendEach(AProfiles, AValue);
}

void TProfilesHelper::FromJSON(TProfiles& AProfiles, const std::string& AValue) {
  ReadText(AValue, [&](const TJSON& Value) { FromJSONValue(AProfiles, Value); });
}

// TIdentity

TJSON TIdentity::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["Description"] = Description;
  Value["Expiry"] = OV::DateToISO8601(Expiry);
  return Value;
}

std::string TIdentity::ToJSON() const {
  return OV::TJSONHelper::ToJSON(ToJSONValue());
}

void TIdentity::FromJSONValue(const TJSON& AValue) {
  Description = ReadString(AValue, "Description");
  ReadDate(AValue, "Expiry", Expiry);
}

void TIdentity::FromJSON(const std::string& AValue) {
  ReadText(AValue, [this](const TJSON& Value) { FromJSONValue(Value); });
}

std::string TIdentity::LongDescription() const {
  if (Expiry <= 0)
    return Description;
  return Description + " [Expires " + OV::FormatDateTime("dd-mmm-yyyy", Expiry) + "]";
}

// TIdentitiesHelper

TJSON TIdentitiesHelper::ToJSONValue(const TIdentities& AIdentities) {
  return ArrayOf(AIdentities);
}

std::string TIdentitiesHelper::ToJSON(const TIdentities& AIdentities) {
  return OV::TJSONHelper::ToJSON(ToJSONValue(AIdentities));
}

void TIdentitiesHelper::FromJSONValue(TIdentities& AIdentities, const TJSON& AValue) {
  AppendEach(AIdentities, AValue);
}

void TIdentitiesHelper::FromJSON(TIdentities& AIdentities, const std::string& AValue) {
  ReadText(AValue, [&](const TJSON& Value) { FromJSONValue(AIdentities, Value); });
}

std::string TIdentitiesHelper::ToText(const TIdentities& AIdentities,
                                      const std::string& ASeparator) {
  std::string Text;
  for (size_t I = 0; I < AIdentities.size(); ++I) {
    if (I > 0)
      Text += ASeparator;
    Text += Quoted(AIdentities[I].Description);
  }
  return Text;
}

// TALToolInfo, TProvider

bool TALToolInfo::IsPackage() const {
  return Target.ends_with(".pkg");
}

std::string TProvider::DisplayValue() const {
  return Name + " (" + ShortName + ")";
}

// TTargetInfo

TJSON TTargetInfo::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["user"] = User;
  Value["profile"] = Profile;
  Value["filename"] = FileName;
  Value["deviceid"] = DeviceID;
  Value["buildkind"] = BuildKind;
  return Value;
}

std::string TTargetInfo::ToJSON() const {
  return OV::TJSONHelper::ToJSON(ToJSONValue());
}

void TTargetInfo::FromJSONValue(const TJSON& AValue) {
  User = ReadString(AValue, "user");
  Profile = ReadString(AValue, "profile");
  FileName = ReadString(AValue, "filename");
  DeviceID = ReadString(AValue, "deviceid");
  BuildKind = ReadInteger(AValue, "buildkind");
}

void TTargetInfo::FromJSON(const std::string& AValue) {
  ReadText(AValue, [this](const TJSON& Value) { FromJSONValue(Value); });
}

// TSDK, TXcodeInfo, TSDKInfo

TSDK TSDK::Create(const TJSON& AValue) {
  TSDK SDK;
  SDK.FromJSONValue(AValue);
  return SDK;
}

TJSON TSDK::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["Name"] = Name;
  Value["Path"] = Path;
  Value["Build"] = Build;
  Value["Version"] = Version;
  Value["IsSimulator"] = IsSimulator;
  return Value;
}

std::string TSDK::ToJSON() const {
  return OV::TJSONHelper::ToJSON(ToJSONValue());
}

void TSDK::FromJSONValue(const TJSON& AValue) {
  Name = ReadString(AValue, "Name");
  Path = ReadString(AValue, "Path");
  Build = ReadString(AValue, "Build");
  Version = ReadString(AValue, "Version");
  IsSimulator = ReadBoolean(AValue, "IsSimulator");
}

TJSON TXcodeInfo::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["Version"] = Version;
  Value["Build"] = Build;
  return Value;
}

void TXcodeInfo::FromJSONValue(const TJSON& AValue) {
  Version = ReadString(AValue, "Version");
  Build = ReadString(AValue, "Build");
}

TJSON TSDKInfo::ToJSONValue() const {
  TJSON Value = TJSON::object();
  Value["Xcode"] = Xcode.ToJSONValue();
  Value["SDKs"] = ArrayOf(SDKs);
  return Value;
}

std::string TSDKInfo::ToJSON() const {
  return OV::TJSONHelper::ToJSON(ToJSONValue());
}

void TSDKInfo::FromJSONValue(const TJSON& AValue) {
  if (const TJSON* XcodeValue = Member(AValue, "Xcode"))
    Xcode.FromJSONValue(*XcodeValue);
  if (const TJSON* SDKValues = Member(AValue, "SDKs"))
    AppendEach(SDKs, *SDKValues);
}

void TSDKInfo::FromJSON(const std::string& AValue) {
  ReadText(AValue, [this](const TJSON& Value) { FromJSONValue(Value); });
}

} // namespace Tavro
