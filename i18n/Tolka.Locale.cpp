#include "Tolka.Locale.h"

#include <QLocale>

namespace Tolka {

TLocaleInfo TLocale::GetInfo() {
  // The application's locale: the system's (LC_ALL, LC_MESSAGES and LANG, as the desktop reads
  // them) unless the application chose another with QLocale::setDefault.
  const QString Name = QLocale().name();
  return TLocaleInfo{Name.section('_', 0, 0).toStdString()};
}

} // namespace Tolka
