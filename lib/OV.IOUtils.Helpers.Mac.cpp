// The folders of a Mac: the user's Public folder and Library/Application Support, and the Trash
// through the file manager (Qt's moveToTrash calls NSFileManager there).
#include "OV.IOUtils.Helpers.h"

#include <QFile>
#include <QString>
#include <climits>
#include <cstdint>
#include <mach-o/dyld.h>

namespace OV::Platform {

std::string PublicFolder() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Public");
}

std::string AppSupportBase() {
  return TPathHelper::Combine(TPathHelper::GetHomePath(), "Library/Application Support");
}

std::string ExecutablePath() {
  char Path[PATH_MAX];
  uint32_t Size = sizeof Path;
  return _NSGetExecutablePath(Path, &Size) == 0 ? std::string(Path) : std::string("Tavro");
}

bool MoveToTrash(const std::string& APath) {
  return QFile::moveToTrash(QString::fromStdString(APath));
}

} // namespace OV::Platform
