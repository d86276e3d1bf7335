#pragma once

#include <string>
#include <vector>

class QObject;

namespace Tolka {

struct TTolkaLookupItem {
  std::string Code;
  std::string Value;
};

struct TTolkaLookups {
  std::vector<TTolkaLookupItem> Items;
};

struct TTolkaTextItem {
  std::string Default;
  TTolkaLookups Lookups;
};

struct TTolkaTexts {
  std::vector<TTolkaTextItem> Items;
};

// Property names whose string values are translated, compared ignoring case. The first five are
// the classic component names; the Qt widgets carry theirs as windowTitle, toolTip, statusTip and
// placeholderText (the grey text of an empty edit).
inline const std::vector<std::string> cTranslatablePropNames = {
    "Caption",     "Text",    "Hint",      "Title",          "Filter",
    "WindowTitle", "ToolTip", "StatusTip", "PlaceholderText"};

// A table of English texts with their translations.
struct TTolka {
  std::string Code;
  std::vector<std::string> Languages;
  TTolkaTexts Texts;

  // ADefault in the language ACode (the user's language when empty); ADefault when the table has
  // no translation.
  std::string Tx(const std::string& ADefault, const std::string& ACode = "") const;
  // As Tx, but empty when there is no translation and ADefaultBlank is set.
  std::string Translate(const std::string& ADefault, const std::string& ACode,
                        bool ADefaultBlank) const;
  // Translates the text properties of AComponent and of every object it holds.
  void Translate(QObject* AComponent, const std::string& ACode = "") const;

  // The lookup key of a text: trailing "..."/"..", colons and blanks removed; empty when what
  // remains is "-" or has no two letters in a row.
  static std::string GetText(const std::string& AText);
  // True when two consecutive characters are letters (any script).
  static bool HasLetters(const std::string& AText);

private:
  void TranslateComponent(QObject* AComponent, const std::string& ACode) const;
};

// The process-wide translator, empty until the main view loads the carried table.
TTolka& Instance();

} // namespace Tolka
