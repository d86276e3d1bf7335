#include "OV.IOUtils.Helpers.h"

#include <QFile>
#include <QString>
#include <cstdlib>
#include <filesystem>

namespace OV::Platform {

std::string PublicFolder() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Public");
}

std::string AppSupportBase() {
  if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data && Data[0] == '/')
    return Data;
  return TPathHelper::Combine(TPathHelper::GetHomePath(), ".local/share");
}

std::string ExecutablePath() {
  std::error_code Ec;
  const auto Path = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string("tavro") : Path.string();
}

namespace {
// Qt 6.4 cannot set up a missing home trash and then moves the item into "files" under the
// working folder instead; the trash folders are therefore made first, private as the freedesktop
// Trash rules ask.
void EnsureHomeTrash() {
  const std::filesystem::path Trash = std::filesystem::path(AppSupportBase()) / "Trash";
  std::error_code Ec;
  std::filesystem::create_directories(Trash / "files", Ec);
  std::filesystem::create_directories(Trash / "info", Ec);
  std::filesystem::permissions(Trash, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, Ec);
}
} // namespace

bool MoveToTrash(const std::string& APath) {
  EnsureHomeTrash();
  QString PathInTrash;
  // Qt writes the files/ entry and its .trashinfo record.
  return QFile::moveToTrash(QString::fromStdString(APath), &PathInTrash) &&
         PathInTrash.startsWith('/');
}

} // namespace OV::Platform
