#pragma once

#include "Tolka.Types.h"

#include <QString>
#include <string>
#include <vector>

namespace Tolka {

// A text the user sees, with where it was found ("ui/Tavro.View.Options.ui:118").
struct TCollectedText {
  std::string Text;
  std::string Origin;
};

using TCollectedTexts = std::vector<TCollectedText>;

// Finds the texts of the user interface in its sources, to check them against the table.
class TTextCollector {
public:
  // The texts of a Qt Designer form: the strings of its text, title, windowTitle,
  // placeholderText, toolTip and statusTip properties and attributes, except those marked
  // notr="true".
  static TCollectedTexts FromForm(const QString& AXml, const std::string& AOrigin);
  // The texts a source hands to the translator: the literal arguments of Tx(...) and the
  // resource texts (constants named S... holding a literal).
  static TCollectedTexts FromSource(const QString& ACode, const std::string& AOrigin);
  // Literals a source shows without the translator: passed straight to a setter of a shown
  // text, a menu item, a message box or a dialog's title, prompt or filter.
  static TCollectedTexts UnmarkedInSource(const QString& ACode, const std::string& AOrigin);

  // FromForm and FromSource over the forms and sources of the folders ADirs below ARoot;
  // AUnmarked, when given, receives what UnmarkedInSource finds there.
  static TCollectedTexts FromTree(const std::string& ARoot, const std::vector<std::string>& ADirs,
                                  TCollectedTexts* AUnmarked = nullptr);

  // One line for each text of ATexts that the translator looks up (it has a key, and it is no
  // name) but that lacks a translation in one of the languages of ATable, naming them.
  static std::vector<std::string> Missing(const TCollectedTexts& ATexts, const TTolka& ATable);
  // Only the texts that the translator looks up and that are no names.
  static TCollectedTexts Translatable(const TCollectedTexts& ATexts);

  // Names, which stay as they are in every language.
  static const std::vector<std::string> cNames;
};

} // namespace Tolka
