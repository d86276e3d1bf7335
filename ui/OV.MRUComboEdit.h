#pragma once

class QComboBox;

namespace OV {

// Most-recently-used lists kept in the items of an editable combo box.
class TComboEditHelper {
public:
  // Puts the combo's current text at the top of its items: an entry that matches it, letter case
  // ignored, moves up and takes the text as it is typed now; a text not in the list is inserted.
  // The list never holds a text twice and has no length limit. The text stays the current one.
  static void UpdateMRU(QComboBox* ACombo);
};

} // namespace OV
