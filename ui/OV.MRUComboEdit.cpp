#include "OV.MRUComboEdit.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace OV {

void TComboEditHelper::UpdateMRU(QComboBox* ACombo) {
  const QString Text = ACombo->currentText();
  // MatchFixedString compares whole texts without regard to case.
  const int Index = ACombo->findText(Text, Qt::MatchFixedString);
  {
    // Moving entries would otherwise report passing selections to the combo's listeners.
    const QSignalBlocker Blocker(ACombo);
    if (Index >= 0)
      ACombo->removeItem(Index);
    ACombo->insertItem(0, Text);
    ACombo->setCurrentIndex(0);
  }
  ACombo->setEditText(Text);
}

} // namespace OV
