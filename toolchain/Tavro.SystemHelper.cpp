#include "Tavro.SystemHelper.h"

#include "OV.ConfinedFolder.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LogText.h"
#include "OV.OSDevice.h"
#include "OV.SysUtils.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

bool EndsWith(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

bool IsSingleFolderName(const std::string& AName) {
  return AName.find('/') == std::string::npos && AName != "." && AName != "..";
}

// Lexically inside: "a/../../x" leaves the folder even though it starts inside it.
bool LiesInside(const std::string& APath, const std::string& AFolder) {
  const fs::path Path = fs::path(APath).lexically_normal();
  const fs::path Folder = fs::path(AFolder).lexically_normal();
  const fs::path Relative = Path.lexically_relative(Folder);
  return !Relative.empty() && *Relative.begin() != ".." && Relative != ".";
}

// The message of a refused reference, naming the three members as they were sent (cut, since
// it is logged).
std::string RefusedReference(const std::string& AUser, const std::string& AProfile,
                             const std::string& AFileName, const std::string& AReason) {
  using OV::TLogText;
  return "Refused app reference (user \"" + TLogText::Cut(AUser) + "\", profile \"" +
         TLogText::Cut(AProfile) + "\", filename \"" + TLogText::Cut(AFileName) + "\"): " + AReason;
}

int64_t MinutesSinceLastWrite(const std::string& APath) {
  std::error_code Ec;
  const auto Written = fs::last_write_time(APath, Ec);
  if (Ec)
    return 0;
  const auto Age = fs::file_time_type::clock::now() - Written;
  return std::chrono::duration_cast<std::chrono::minutes>(Age).count();
}

} // namespace

std::string TSystemHelper::GetScratchRoot() {
  return OV::TPathHelper::Combine(OV::TPathHelper::GetHomePath(), "PAServer/scratch-dir");
}

std::string TSystemHelper::GetScratchFolder(const std::string& AUser, const std::string& AProfile) {
  return OV::TPathHelper::Combine(GetScratchRoot(), AUser + "-" + AProfile);
}

std::string TSystemHelper::DequotedStr(const std::string& AText) {
  if (AText.empty() || AText[0] != '"')
    return AText;
  std::string Value;
  for (size_t I = 1; I < AText.size(); ++I) {
    if (AText[I] != '"') {
      Value += AText[I];
      continue;
    }
    if (I + 1 < AText.size() && AText[I + 1] == '"') {
      Value += '"';
      ++I;
      continue;
    }
    return Value;
  }
  return AText;
}

std::string TSystemHelper::GetAppPath(const std::string& AUser, const std::string& AProfile,
                                      const std::string& AFileName) {
  return OV::TPathHelper::Combine(GetScratchFolder(AUser, AProfile), DequotedStr(AFileName));
}

std::string TSystemHelper::GetAppPath(const TTargetInfo& ATargetInfo) {
  return GetAppPath(ATargetInfo.User, ATargetInfo.Profile, ATargetInfo.FileName);
}

std::string TSystemHelper::GetAppPath(const OV::TJSON& AJSON) {
  return GetAppPath(GetTargetInfo(AJSON));
}

TTargetInfo TSystemHelper::GetTargetInfo(const OV::TJSON& AJSON) {
  TTargetInfo Info;
  Info.FromJSONValue(AJSON);
  return Info;
}

bool TSystemHelper::CheckRequestMember(const std::string& AMember, const std::string& AValue,
                                       std::string& AMessage) {
  if (!OV::HasControlCharacter(AValue))
    return true;
  AMessage = "Refused request member \"" + AMember + "\": it holds a control character";
  return false;
}

bool TSystemHelper::CheckTargetMembers(const TTargetInfo& ATargetInfo, std::string& AMessage) {
  return CheckRequestMember("user", ATargetInfo.User, AMessage) &&
         CheckRequestMember("profile", ATargetInfo.Profile, AMessage) &&
         CheckRequestMember("filename", ATargetInfo.FileName, AMessage) &&
         CheckRequestMember("deviceid", ATargetInfo.DeviceID, AMessage);
}

std::string TSystemHelper::ResolvedScratchFolder(const std::string& AUser,
                                                 const std::string& AProfile) {
  std::error_code Ec;
  const fs::path Root = fs::weakly_canonical(GetScratchRoot(), Ec);
  return Ec ? "" : (Root / (AUser + "-" + AProfile)).string();
}

bool TSystemHelper::ResolvesInsideScratchFolder(const std::string& AUser,
                                                const std::string& AProfile,
                                                const std::string& APath) {
  std::error_code Ec;
  const std::string Resolved = ResolvedScratchFolder(AUser, AProfile);
  if (Resolved.empty())
    return false;
  const fs::path Folder(Resolved);
  if (fs::weakly_canonical(GetScratchFolder(AUser, AProfile), Ec) != Folder || Ec)
    return false;
  const fs::path Target = fs::weakly_canonical(APath, Ec);
  return !Ec && (Target == Folder || LiesInside(Target.string(), Folder.string()));
}

bool TSystemHelper::CheckAppReference(const std::string& AUser, const std::string& AProfile,
                                      const std::string& AFileName, std::string& AMessage) {
  // The file system stops at the first NUL, so a name holding one is not the name checked below.
  if (!CheckRequestMember("user", AUser, AMessage) ||
      !CheckRequestMember("profile", AProfile, AMessage) ||
      !CheckRequestMember("filename", AFileName, AMessage))
    return false;
  const std::string FileName = DequotedStr(AFileName);
  // An empty file name names the scratch folder itself, which is no app and is reported missing.
  const bool Valid =
      IsSingleFolderName(AUser) && IsSingleFolderName(AProfile) &&
      (FileName.empty() || (FileName[0] != '/' && LiesInside(GetAppPath(AUser, AProfile, AFileName),
                                                             GetScratchFolder(AUser, AProfile))));
  if (!Valid) {
    AMessage = RefusedReference(AUser, AProfile, AFileName,
                                "user and profile must be single folder names and the file must "
                                "lie inside their PAServer scratch folder");
    return false;
  }
  // Lexically inside is not enough: a linked scratch folder or app leads anywhere.
  if (!ResolvesInsideScratchFolder(AUser, AProfile, GetAppPath(AUser, AProfile, AFileName))) {
    AMessage = RefusedReference(AUser, AProfile, AFileName,
                                "it leads outside its PAServer scratch folder through a symbolic "
                                "link");
    return false;
  }
  return true;
}

bool TSystemHelper::ShowApp(const std::string& AUser, const std::string& AProfile,
                            const std::string& AFileName, std::string& AMessage) {
  AMessage.clear();
  if (!CheckAppReference(AUser, AProfile, AFileName, AMessage))
    return false;
  const std::string Path = GetAppPath(AUser, AProfile, AFileName);
  std::error_code Ec;
  const bool IsArchive = EndsWith(OV::LowerCase(Path), ".ipa") && fs::is_regular_file(Path, Ec);
  const bool IsBundle = EndsWith(Path, ".app") && fs::is_directory(Path, Ec);
  if (!IsArchive && !IsBundle) {
    AMessage = Path + " does not exist";
    return false;
  }
  OV::TOSDevice::ShowFilesInFolder({Path});
  return true;
}

bool TSystemHelper::ShowApp(const OV::TJSON& AJSON, std::string& AMessage) {
  const TTargetInfo Info = GetTargetInfo(AJSON);
  return ShowApp(Info.User, Info.Profile, Info.FileName, AMessage);
}

bool TSystemHelper::DeleteFile(const std::string& AUser, const std::string& AProfile,
                               const std::string& AFileName, int AAge, std::string& AMessage) {
  AMessage.clear();
  if (!CheckAppReference(AUser, AProfile, AFileName, AMessage))
    return false;
  const std::string Path = GetAppPath(AUser, AProfile, AFileName);
  std::error_code Ec;
  const bool IsBundle = EndsWith(Path, ".app") && fs::is_directory(Path, Ec);
  if (!IsBundle && !fs::is_regular_file(Path, Ec)) {
    AMessage = Path + " does not exist";
    return false;
  }
  if (AAge != 0 && MinutesSinceLastWrite(Path) > AAge) {
    AMessage = AFileName + " is more than " + std::to_string(AAge) + " minutes old";
    return false;
  }
  // Removed through the scratch folder's descriptor, so that a name swapped for a link since the
  // checks above leads the removal nowhere else.
  const fs::path Confinement(ResolvedScratchFolder(AUser, AProfile));
  const fs::path Relative = fs::weakly_canonical(Path, Ec).lexically_relative(Confinement);
  const OV::TConfinedFolder Scratch = OV::TConfinedFolder::Open(Confinement.string());
  const OV::TConfinedFolder Parent =
      Scratch ? Scratch.Folder(Relative.parent_path().string()) : OV::TConfinedFolder();
  std::string Error;
  if (Ec || Relative.empty() || *Relative.begin() == ".." || !Parent ||
      !Parent.Remove(Relative.filename().string(), Error))
    throw OV::EInOutError("Could not delete " + Path + (Error.empty() ? "" : ": " + Error));
  return true;
}

} // namespace Tavro
