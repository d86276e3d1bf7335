#include "Tolka.Locale.h"

#include <QLocale>

namespace Tolka {

TLocaleInfo TLocale::GetInfo() {
  // QLocale::system() follows LC_ALL, LC_MESSAGES and LANG as the desktop does.
  const QString Name = QLocale::system().name();
  return TLocaleInfo{Name.section('_', 0, 0).toStdString()};
}

} // namespace Tolka
