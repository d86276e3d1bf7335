#include "Tolka.QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace Tolka {

namespace {

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> Translator;
  return Translator;
}

} // namespace

QString TQtTranslations::Folder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void TQtTranslations::Uninstall() {
  if (Installed() && QCoreApplication::instance())
    QCoreApplication::removeTranslator(Installed().get());
  Installed().reset();
}

bool TQtTranslations::Install(const std::string& ACode) {
  Uninstall();
  if (ACode.empty() || !QCoreApplication::instance())
    return false;
  const QLocale Locale(QString::fromStdString(ACode));
  // A code Qt does not know gives the C locale, whose texts are the English ones.
  if (Locale.language() == QLocale::C || Locale.language() == QLocale::English)
    return false;
  auto Translator = std::make_unique<QTranslator>();
  // Through the locale, so that "pt" finds the Brazilian file Qt ships for Portuguese.
  if (!Translator->load(Locale, "qtbase", "_", Folder()))
    return false;
  QCoreApplication::installTranslator(Translator.get());
  Installed() = std::move(Translator);
  return true;
}

} // namespace Tolka
