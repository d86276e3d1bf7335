#include "Tavro.AppReference.h"

#include "OV.LogText.h"
#include "Tavro.SystemHelper.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

std::string MemberRefusal(const std::string& AMember, const std::string& AReason) {
  return "Refused request member \"" + AMember + "\": " + AReason;
}

std::string KindOf(const OV::TJSON& AValue) {
  if (AValue.is_null())
    return "null";
  if (AValue.is_array())
    return "an array";
  if (AValue.is_object())
    return "an object";
  if (AValue.is_boolean())
    return "a boolean";
  return "a number";
}

// The string member AName of ARequest; false, with the refusal naming it, when it is missing, of
// another type or empty.
bool ReadMember(const OV::TJSON* ARequest, const std::string& AName, std::string& AValue,
                std::string& ARefusal) {
  const bool IsObject = ARequest && ARequest->is_object();
  const auto It = IsObject ? ARequest->find(AName) : OV::TJSON::const_iterator();
  if (!IsObject || It == ARequest->end()) {
    ARefusal = MemberRefusal(AName, "it is missing");
    return false;
  }
  if (!It->is_string()) {
    ARefusal = MemberRefusal(AName, "it must be a string, not " + KindOf(*It));
    return false;
  }
  AValue = It->get<std::string>();
  return true;
}

// What every member of a reference must be, in the order the reasons are given.
bool CheckMember(const std::string& AName, const std::string& AValue, size_t AMaxLength,
                 std::string& ARefusal) {
  if (!TSystemHelper::CheckRequestMember(AName, AValue, ARefusal, AMaxLength))
    return false;
  if (!AValue.empty())
    return true;
  ARefusal = MemberRefusal(AName, "it is empty");
  return false;
}

bool IsSingleFolderName(const std::string& AName) {
  return AName.find('/') == std::string::npos && AName != "." && AName != "..";
}

// AFileName as plain names joined by "/" ("." and empty names dropped, a trailing "/" too); false
// when it starts at "/", climbs with "..", names nothing or holds a name too long for a file.
bool ItemOf(const std::string& AFileName, std::string& AItem, std::string& AReason) {
  AItem.clear();
  if (AFileName.front() == '/') {
    AReason = "\"filename\" must be a path inside the scratch folder, not an absolute path";
    return false;
  }
  for (const auto& Name : fs::path(AFileName)) {
    const std::string Text = Name.string();
    if (Text.empty() || Text == ".")
      continue;
    if (Text == "..") {
      AReason = "\"filename\" must be a path inside the scratch folder, without \"..\"";
      return false;
    }
    if (Text.size() > TAppReference::cMaxNameLength) {
      AReason = "\"filename\" holds a name longer than " +
                std::to_string(TAppReference::cMaxNameLength) + " bytes";
      return false;
    }
    AItem += (AItem.empty() ? "" : "/") + Text;
  }
  if (AItem.empty())
    AReason = "\"filename\" names the scratch folder itself, not an app in it";
  return !AItem.empty();
}

} // namespace

TAppReference TAppReference::Refused(std::string AReason) {
  TAppReference Reference;
  Reference.FRefusal = std::move(AReason);
  return Reference;
}

TAppReference TAppReference::FromRequest(const OV::TJSON* ARequest) {
  std::string User, Profile, FileName, Refusal;
  if (!ReadMember(ARequest, "user", User, Refusal) ||
      !ReadMember(ARequest, "profile", Profile, Refusal) ||
      !ReadMember(ARequest, "filename", FileName, Refusal))
    return Refused(Refusal);
  return Create(User, Profile, FileName);
}

TAppReference TAppReference::Create(const std::string& AUser, const std::string& AProfile,
                                    const std::string& AFileName) {
  std::string Refusal;
  // The file system stops at the first NUL, so a name holding one is not the name checked below.
  if (!CheckMember("user", AUser, cMaxNameLength, Refusal) ||
      !CheckMember("profile", AProfile, cMaxNameLength, Refusal) ||
      !CheckMember("filename", AFileName, cMaxFileNameLength, Refusal))
    return Refused(Refusal);
  const std::string FileName = TSystemHelper::DequotedStr(AFileName);
  if (FileName.empty())
    return Refused(MemberRefusal("filename", "it is empty"));
  const auto ShapeRefusal = [&](const std::string& AReason) {
    using OV::TLogText;
    return Refused("Refused app reference (user \"" + TLogText::Cut(AUser) + "\", profile \"" +
                   TLogText::Cut(AProfile) + "\", filename \"" + TLogText::Cut(AFileName) +
                   "\"): " + AReason);
  };
  if (!IsSingleFolderName(AUser))
    return ShapeRefusal("\"user\" must be a single folder name");
  if (!IsSingleFolderName(AProfile))
    return ShapeRefusal("\"profile\" must be a single folder name");
  if (AUser.size() + 1 + AProfile.size() > cMaxNameLength)
    return ShapeRefusal("\"user\" and \"profile\" make a scratch folder name longer than " +
                        std::to_string(cMaxNameLength) + " bytes");
  TAppReference Reference;
  Reference.FUser = AUser;
  Reference.FProfile = AProfile;
  std::string Reason;
  if (!ItemOf(FileName, Reference.FItem, Reason))
    return ShapeRefusal(Reason);
  if (const std::string Linked = Reference.LinkRefusal(); !Linked.empty())
    return ShapeRefusal(Linked);
  return Reference;
}

std::string TAppReference::LinkRefusal() const {
  // Lexically inside is not enough: a linked scratch folder or app leads anywhere.
  if (TSystemHelper::ResolvesInsideScratchFolder(FUser, FProfile, Path()))
    return "";
  return "it leads outside its PAServer scratch folder through a symbolic link";
}

std::string TAppReference::ScratchFolder() const {
  return IsValid() ? TSystemHelper::GetScratchFolder(FUser, FProfile) : "";
}

std::string TAppReference::ConfinedFolder() const {
  return IsValid() ? TSystemHelper::ResolvedScratchFolder(FUser, FProfile) : "";
}

std::string TAppReference::Path() const {
  return TSystemHelper::GetScratchFolder(FUser, FProfile) + "/" + FItem;
}

TAppReference TAppReference::WithExtension(const std::string& AExtension) const {
  if (!IsValid())
    return *this;
  TAppReference Other = *this;
  Other.FItem = fs::path(FItem).replace_extension(AExtension).string();
  if (const std::string Linked = Other.LinkRefusal(); !Linked.empty())
    return Refused("Refused app bundle " + Other.Path() + ": " + Linked);
  return Other;
}

} // namespace Tavro
