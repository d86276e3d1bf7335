#include "Tavro.WebAction.System.h"

#include "NB.Core.h"
#include "OV.Base64.Helpers.h"
#include "OV.DateUtils.h"
#include "OV.FileDescriptor.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.LogText.h"
#include "OV.MobileDevice.h"
#include "OV.OSLog.h"
#include "OV.SysUtils.h"
#include "OV.Zip.h"
#include "Tavro.Plist.h"
#include "Tavro.SystemHelper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <semaphore>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr int cExtensionsNotFound = 905;
// What one request may have packed: every answer is built in memory, and its size is the
// client's choice.
constexpr size_t cMaxExtensions = 64;
constexpr uint64_t cMaxPackedBytes = uint64_t(1) << 30;
const std::string cTooManyExtensions =
    "At most " + std::to_string(cMaxExtensions) + " extensions can be packed in one request";
const std::string cTooMuchToPack = "The extensions hold more than 1 GiB (" +
                                   std::to_string(cMaxPackedBytes) + " bytes) of files to pack";
// The longest path a Mac's file system takes.
constexpr size_t cMaxExtensionPathLength = 1024;
constexpr int cShowAppFailed = 900;
constexpr const char* cPathNotFound = "The specified path was not found";

// Folders directly inside AFolder, in name order.
std::vector<fs::path> Subfolders(const fs::path& AFolder) {
  std::error_code Ec;
  if (!fs::is_directory(AFolder, Ec))
    throw OV::EDirectoryNotFoundException(cPathNotFound);
  std::vector<fs::path> Folders;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_directory(Ec))
      Folders.push_back(It->path());
  std::sort(Folders.begin(), Folders.end());
  return Folders;
}

// Every folder below AFolder whose name ends in ".appex", parents before children.
void CollectExtensionFolders(const fs::path& AFolder, std::vector<fs::path>& AFound) {
  for (const auto& Folder : Subfolders(AFolder)) {
    const std::string Name = Folder.filename().string();
    if (Name.size() > 6 && Name.compare(Name.size() - 6, 6, ".appex") == 0)
      AFound.push_back(Folder);
    std::error_code Ec;
    if (!fs::is_symlink(Folder, Ec))
      CollectExtensionFolders(Folder, AFound);
  }
}

// The folder's last write as local wall time, written the way record dates are.
std::string LastWriteText(const fs::path& AFolder) {
  std::error_code Ec;
  const auto Written = fs::last_write_time(AFolder, Ec);
  const auto Since = std::chrono::file_clock::to_sys(Written).time_since_epoch();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Since).count();
  const OV::TDateTime UTC = OV::UnixToDateTime(0) + static_cast<double>(Ms) / OV::cMSecsPerDay;
  return OV::DateToISO8601(OV::UTCToLocal(UTC));
}

std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/')
    APath.pop_back();
  return APath;
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

std::string JoinCRLF(const std::vector<std::string>& ALines) {
  std::string Text;
  for (const auto& Line : ALines)
    Text += "\r\n" + Line;
  return Text;
}

// The archive of one request's extension: named after the folder, made unique so that
// concurrent requests for extensions of the same name never share it.
std::string NewArchiveName(const std::string& AFolder) {
  const std::string Stem = fs::path(AFolder).filename().replace_extension("").string();
  std::string Template =
      OV::TPathHelper::Combine(OV::TPathHelper::GetTempPath(), Stem + "-XXXXXX.zip");
  if (!OV::TDescriptorHelper::CreateUniqueFile(Template, 4))
    throw OV::EInOutError("Cannot create a temporary archive for " + AFolder);
  return Template;
}

// The folder's path below the resolved DerivedData folder ARoot, with ".." and links resolved,
// when it is an ".appex" folder inside it; empty otherwise.
fs::path ServedPathBelow(const fs::path& ARoot, const std::string& AFolder) {
  const fs::path Folder(AFolder);
  if (!Folder.is_absolute() || Folder.extension() != ".appex")
    return {};
  std::error_code Ec;
  const fs::path Target = fs::weakly_canonical(Folder, Ec);
  if (Ec || Target.extension() != ".appex")
    return {};
  const fs::path Relative = Target.lexically_relative(ARoot);
  if (Relative.empty() || *Relative.begin() == ".." || Relative == ".")
    return {};
  return Relative;
}

// The first of AOpened that is the same folder as one before it; -1 when all differ. Different
// texts may name the same folder.
int FirstRepeated(const std::vector<OV::TFileDescriptor>& AOpened) {
  std::set<std::pair<dev_t, ino_t>> Seen;
  for (size_t I = 0; I < AOpened.size(); ++I) {
    struct stat Stat;
    if (::fstat(AOpened[I].Get(), &Stat) == 0 && !Seen.insert({Stat.st_dev, Stat.st_ino}).second)
      return static_cast<int>(I);
  }
  return -1;
}

uint64_t ContentSize(const std::vector<OV::TFileDescriptor>& AOpened) {
  uint64_t Total = 0;
  for (const auto& Folder : AOpened)
    if (Total <= cMaxPackedBytes)
      Total += OV::TZipHelper::ContentSizeAt(Folder.Get(), cMaxPackedBytes - Total);
  return Total;
}

// Room for the answer of AExtensions archives of AContent bytes of files in all: incompressible
// files give archives a little larger than the files, Base64 adds a third, and each CR LF after 76
// characters is written as the four characters \r\n in the JSON text; a margin covers the zip
// headers. An answer that needs more still gets it, by growing.
size_t ExpectedAnswerSize(uint64_t AContent, size_t AExtensions) {
  return static_cast<size_t>(AContent + AContent / 64) / 3 * 4 / 76 * 80 +
         (AExtensions + 1) * (size_t(1) << 16);
}

// Answers are built at most as many at a time as there are cores; the others wait their turn,
// so that many requests at once do not hold many answers in memory at once.
class TBuildTurn {
public:
  TBuildTurn() { Turns().acquire(); }
  ~TBuildTurn() { Turns().release(); }
  TBuildTurn(const TBuildTurn&) = delete;
  TBuildTurn& operator=(const TBuildTurn&) = delete;

private:
  static std::counting_semaphore<>& Turns() {
    static std::counting_semaphore<> Semaphore(
        static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
    return Semaphore;
  }
};

std::function<void(const std::string&)>& CheckedHandler() {
  static std::function<void(const std::string&)> Handler;
  return Handler;
}

} // namespace

void TDevicesAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                       NB::TWebResponse& AResponse) {
  OKResponse(AResponse, OV::TMobileDeviceMonitor::Current().DeviceInfosToJSONValue());
}

std::string TExtensionNamesAction::GetDerivedDataPath() {
  return OV::TPathHelper::Combine(OV::TPathHelper::GetUserLibraryPath(),
                                  "Developer/Xcode/DerivedData");
}

std::string TExtensionNamesAction::GetProjectFileName(const std::string& AFileName) {
  const IPlistDictPtr Info = TPlistDict::LoadFromFile(AFileName);
  IPlistKeyPtr Key;
  std::string Workspace;
  if (Info && Info->FindKey("WorkspacePath", Key))
    Key->GetValue(Workspace);
  return Workspace;
}

std::vector<std::string> TExtensionNamesAction::ListExtensions() {
  std::vector<std::string> Names;
  for (const auto& Project : Subfolders(GetDerivedDataPath())) {
    const fs::path InfoFile = Project / "info.plist";
    std::error_code Ec;
    if (!fs::is_regular_file(InfoFile, Ec))
      continue;
    const std::string Workspace = GetProjectFileName(InfoFile.string());
    if (Workspace.empty())
      continue;
    std::vector<fs::path> Extensions;
    CollectExtensionFolders(Project / "Build", Extensions);
    for (const auto& Extension : Extensions) {
      const std::string Path = Extension.string();
      if (Contains(Path, ".app/") || !Contains(Path, "Build/Products/"))
        continue;
      Names.push_back(Workspace + "|" + Path + "|" + LastWriteText(Extension));
    }
  }
  return Names;
}

void TExtensionNamesAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                              NB::TWebResponse& AResponse) {
  OV::TJSON Names = OV::TJSON::array();
  for (const auto& Name : ListExtensions())
    Names.push_back(Name);
  OKResponse(AResponse, std::move(Names));
}

void TExtensionFilesAction::SetCheckedHandler(
    std::function<void(const std::string& AFolder)> AHandler) {
  CheckedHandler() = std::move(AHandler);
}

OV::TFileDescriptor TExtensionFilesAction::OpenServableExtension(const std::string& AFolder,
                                                                 std::string& ARefusal) {
  const std::string DerivedData = TExtensionNamesAction::GetDerivedDataPath();
  std::error_code Ec;
  const fs::path Root = fs::weakly_canonical(DerivedData, Ec);
  const fs::path Below = Ec ? fs::path() : ServedPathBelow(Root, AFolder);
  if (Below.empty()) {
    ARefusal = "only .appex folders inside " + DerivedData + " are served";
    return {};
  }
  // Both walks refuse a link at every step, so the folder opened is the resolved one that was
  // checked: reached from DerivedData's own descriptor without "..", it lies inside it, and its
  // last step is the ".appex" name checked above.
  const OV::TFileDescriptor RootFolder = OV::TDescriptorHelper::OpenFolder(Root.string());
  OV::TFileDescriptor Folder =
      RootFolder ? OV::TDescriptorHelper::OpenFolderAt(RootFolder.Get(), Below.string())
                 : OV::TFileDescriptor();
  if (!Folder && errno == ELOOP)
    ARefusal = "a symbolic link lies on its resolved path";
  return Folder;
}

std::string TExtensionFilesAction::PackExtension(const std::string& AFolder,
                                                 const OV::TFileDescriptor& AOpened) {
  OV::TOSLog::d("LFileName: %s", AFolder.c_str());
  const std::string ZipFileName = NewArchiveName(AFolder);
  OV::TOSLog::d("LZipFileName: %s", ZipFileName.c_str());
  struct TRemover {
    std::string FileName;
    ~TRemover() { std::remove(FileName.c_str()); }
  } Remover{ZipFileName};
  OV::TZipHelper::ZipDirectoryContentsAt(ZipFileName, AOpened.Get());
  return OV::TBase64Helper::CompressFromFile(ZipFileName);
}

void TExtensionFilesAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                              NB::TWebResponse& AResponse) {
  const OV::TJSON* Extensions = nullptr;
  if (AJSON && AJSON->is_object())
    if (const auto It = AJSON->find("extensions"); It != AJSON->end() && It->is_array())
      Extensions = &*It;
  if (!Extensions) {
    SetResponse(AResponse, 422, "");
    return;
  }
  for (const auto& Item : *Extensions) {
    std::string Refusal;
    if (Item.is_string() &&
        !TSystemHelper::CheckRequestMember("extensions", Item.get<std::string>(), Refusal,
                                           cMaxExtensionPathLength)) {
      SetResponse(AResponse, cExtensionsNotFound, Refusal);
      return;
    }
  }
  if (Extensions->size() > cMaxExtensions) {
    SetResponse(AResponse, cExtensionsNotFound, cTooManyExtensions);
    return;
  }
  // Paths that are not served are answered as missing too: the answer never tells whether
  // something outside DerivedData exists.
  std::vector<std::string> Folders, Unavailable;
  std::vector<OV::TFileDescriptor> Opened;
  for (const auto& Item : *Extensions) {
    const std::string Requested = Item.is_string() ? Item.get<std::string>() : Item.dump();
    const std::string Logged = OV::TLogText::Cut(Requested);
    OV::TOSLog::d("Extension filename: %s", Logged.c_str());
    const std::string Folder = WithoutTrailingSlashes(Requested);
    std::string Refusal;
    OV::TFileDescriptor Extension = OpenServableExtension(Folder, Refusal);
    if (!Refusal.empty())
      OV::TOSLog::d("Refused %s: %s", Logged.c_str(), Refusal.c_str());
    if (!Extension)
      Unavailable.push_back(Requested);
    Folders.push_back(Folder);
    Opened.push_back(std::move(Extension));
  }
  if (!Unavailable.empty()) {
    SetResponse(AResponse, cExtensionsNotFound,
                "Could not find the following:" + JoinCRLF(Unavailable));
    return;
  }
  if (const int Repeated = FirstRepeated(Opened); Repeated >= 0) {
    SetResponse(AResponse, cExtensionsNotFound,
                "An extension can be packed once in a request: " +
                    OV::TLogText::Cut(Folders[static_cast<size_t>(Repeated)]) +
                    " names one named before");
    return;
  }
  const uint64_t Content = ContentSize(Opened);
  if (Content > cMaxPackedBytes) {
    SetResponse(AResponse, cExtensionsNotFound, cTooMuchToPack);
    return;
  }
  const TBuildTurn Turn;
  // Each archive goes into the answer's text as soon as it is encoded: the answer is held once,
  // as text, and the memory of one archive serves the next.
  TResultsArrayWriter Answer(ExpectedAnswerSize(Content, Folders.size()));
  for (size_t I = 0; I < Folders.size(); ++I) {
    if (const auto& Handler = CheckedHandler())
      Handler(Folders[I]);
    Answer.AddBase64(PackExtension(Folders[I], Opened[I]));
  }
  Answer.Finish(AResponse);
}

void TShowAppAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                       NB::TWebResponse& AResponse) {
  std::string Message;
  if (TSystemHelper::ShowApp(TAppReference::FromRequest(AJSON), Message))
    OKResponse(AResponse, "");
  else
    SetResponse(AResponse, cShowAppFailed, Message);
}

void TWebActionSystemConfig::Configure() {
  using NB::TMethodType;
  NB::Nimbo()
      .Route({TMethodType::mtGet}, "/system/devices", std::make_shared<TDevicesAction>())
      .Route({TMethodType::mtGet}, "/system/extensionnames",
             std::make_shared<TExtensionNamesAction>())
      .Route({TMethodType::mtPost}, "/system/extensionfiles",
             std::make_shared<TExtensionFilesAction>())
      .Route({TMethodType::mtPost}, "/system/showapp", std::make_shared<TShowAppAction>());
}

} // namespace Tavro
