// The free desktop's side of the operating-system queries: files are revealed through the
// file-manager interface on the session bus, reached by "/usr/bin/dbus-send" so that the service
// links no bus library; without a file manager there, their folders are opened with xdg-open.
#include "OV.OSDevice.h"

#include "OV.OSLog.h"
#include "OV.RunProcess.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <filesystem>
#include <set>

namespace OV::Platform {

namespace {

constexpr const char* cDBusSend = "/usr/bin/dbus-send";

std::filesystem::path AbsolutePath(const std::string& AFile) {
  std::error_code Ec;
  std::filesystem::path Absolute = std::filesystem::absolute(AFile, Ec);
  Absolute = Ec ? std::filesystem::path(AFile) : Absolute.lexically_normal();
  // "Game.app/" names the bundle, not something inside it.
  return Absolute.has_filename() ? Absolute : Absolute.parent_path();
}

// Every byte but the unreserved ones and "/" percent-encoded: dbus-send separates the items of
// an array by commas, which a file name may hold.
std::string FileUri(const std::filesystem::path& APath) {
  const QByteArray Encoded = QByteArray::fromStdString(APath.string()).toPercentEncoding("/");
  return "file://" + Encoded.toStdString();
}

// The freedesktop file-manager interface selects the items in their folders; true when a file
// manager on the session bus answered.
bool RevealThroughFileManager(const std::vector<std::filesystem::path>& APaths) {
  std::string Uris;
  for (const auto& Path : APaths) {
    if (!Uris.empty())
      Uris += ',';
    Uris += FileUri(Path);
  }
  const std::string Params =
      "--session --print-reply --reply-timeout=3000 "
      "--dest=org.freedesktop.FileManager1 --type=method_call "
      "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems " +
      QuoteParam("array:string:" + Uris) + " " + QuoteParam("string:");
  std::string Output;
  const int ExitCode = TRunProcessSync::Run(
      cDBusSend, Params, Output, TRunOptions{.Deadline = ToolDeadline(TToolTime::Short)});
  if (ExitCode == 0)
    return true;
  while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
    Output.pop_back();
  TOSLog::d("dbus-send failed with exit code: %d - %s", ExitCode, Output.c_str());
  return false;
}

} // namespace

void RevealFiles(const std::vector<std::string>& AFiles) {
  std::vector<std::filesystem::path> Paths;
  std::set<std::string> Folders;
  for (const auto& File : AFiles) {
    Paths.push_back(AbsolutePath(File));
    Folders.insert(Paths.back().parent_path().string());
  }
  if (RevealThroughFileManager(Paths))
    return;
  // The opener is looked up on PATH here: the process runner starts programs by their path.
  const std::string Opener = QStandardPaths::findExecutable("xdg-open").toStdString();
  if (Opener.empty())
    return;
  for (const auto& Folder : Folders)
    TRunProcessSync::StartDetached(Opener, QuoteParam(Folder));
}

} // namespace OV::Platform
