#pragma once

#include <QString>
#include <string>

namespace Tolka {

// Qt's own texts (the standard buttons of message boxes, the context menus of edits, the file
// dialogs) come from the translations Qt ships, not from the program's table.
class TQtTranslations {
public:
  // Installs Qt's translations for the language ACode ("de") in the running application, in
  // place of those installed before; false, and Qt's texts in English, when Qt has none for it.
  static bool Install(const std::string& ACode);
  // Removes what Install installed.
  static void Uninstall();
  // The folder of Qt's translation files.
  static QString Folder();
};

} // namespace Tolka
