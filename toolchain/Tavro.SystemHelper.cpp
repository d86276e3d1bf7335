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

// Lexically inside: "a/../../x" leaves the folder even though it starts inside it.
bool LiesInside(const std::string& APath, const std::string& AFolder) {
  const fs::path Path = fs::path(APath).lexically_normal();
  const fs::path Folder = fs::path(AFolder).lexically_normal();
  const fs::path Relative = Path.lexically_relative(Folder);
  return !Relative.empty() && *Relative.begin() != ".." && Relative != ".";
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
                                       std::string& AMessage, size_t AMaxLength) {
  const std::string Refused = "Refused request member \"" + AMember + "\": ";
  if (OV::HasControlCharacter(AValue)) {
    AMessage = Refused + "it holds a control character";
    return false;
  }
  // Past its bound a value is no name the IDE sends, and would be logged and passed on whole.
  if (AValue.size() > AMaxLength) {
    AMessage = Refused + "it is longer than " + std::to_string(AMaxLength) + " bytes";
    return false;
  }
  return true;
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

bool TSystemHelper::ShowApp(const TAppReference& AApp, std::string& AMessage) {
  AMessage = AApp.Refusal();
  if (!AApp)
    return false;
  const std::string Path = AApp.Path();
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

bool TSystemHelper::DeleteFile(const TAppReference& AApp, int AAge, std::string& AMessage) {
  AMessage = AApp.Refusal();
  if (!AApp)
    return false;
  const std::string Path = AApp.Path();
  std::error_code Ec;
  const bool IsBundle = EndsWith(Path, ".app") && fs::is_directory(Path, Ec);
  if (!IsBundle && !fs::is_regular_file(Path, Ec)) {
    AMessage = Path + " does not exist";
    return false;
  }
  if (AAge != 0 && MinutesSinceLastWrite(Path) > AAge) {
    AMessage = AApp.Item() + " is more than " + std::to_string(AAge) + " minutes old";
    return false;
  }
  // Removed through the scratch folder's descriptor, so that a name swapped for a link since the
  // checks above leads the removal nowhere else.
  const fs::path Confinement(AApp.ConfinedFolder());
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
