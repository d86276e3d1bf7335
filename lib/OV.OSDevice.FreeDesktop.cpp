#include "OV.OSDevice.h"

#include "OV.RunProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <set>

namespace OV::Platform {

namespace {
bool RevealThroughFileManager(const QStringList& AUris) {
  // The freedesktop file-manager interface selects the items in their folders.
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected())
    return false;
  QDBusMessage Call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  Call << AUris << QString();
  const QDBusMessage Reply = Bus.call(Call, QDBus::Block, 3000);
  return Reply.type() == QDBusMessage::ReplyMessage;
}
} // namespace

void RevealFiles(const std::vector<std::string>& AFiles) {
  QStringList Uris;
  std::set<QString> Folders;
  for (const auto& File : AFiles) {
    const QString Path = QString::fromStdString(File);
    Uris << QUrl::fromLocalFile(Path).toString();
    Folders.insert(QFileInfo(Path).absolutePath());
  }
  if (RevealThroughFileManager(Uris))
    return;
  // The opener is looked up on PATH here: the process runner starts programs by their path.
  const std::string Opener = QStandardPaths::findExecutable("xdg-open").toStdString();
  if (Opener.empty())
    return;
  for (const auto& Folder : Folders)
    TRunProcessSync::StartDetached(Opener, QuoteParam(Folder.toStdString()));
}

} // namespace OV::Platform
