#pragma once

#include <QObject>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace Tavro {

// Lays out a form window as the platform's own utilities do. Every field of the window starts at
// one x, whatever section or grid holds it: the label column is as wide as the widest label in
// the language shown, up to a limit past which a label wraps rather than push the fields far to
// the right (the column then grows so far that such a label takes two lines, within the limit).
// Labels take the alignment the style gives form labels. The window is exactly as high as its
// content, and follows it: a section shown or hidden, a label that wraps anew, a message that comes
// or goes change the height by what they take, and the width stays the one the user chose.
//
// The grids hold their labels in column 0 and their fields from column 1 on; a row may hold a
// field only (a check box in column 1). AFieldRows are widgets outside the grids whose content is
// fields without labels (a row of check boxes): they are indented to the field column.
class TFormLayout : public QObject {
  Q_OBJECT

public:
  // The label column never grows wider than this many average characters of the window's font.
  static constexpr int cMaxLabelChars = 34;

  // Attaches the rule to AWindow (which owns it); it applies at once and again at every showing,
  // size change and change of language.
  static TFormLayout* Install(QWidget* AWindow, std::vector<QGridLayout*> AGrids,
                              std::vector<QWidget*> AFieldRows = {});
  // The rule attached to AWindow, if any.
  static TFormLayout* Of(const QWidget* AWindow);

  // Aligns the fields again, for texts changed while the window is shown.
  void Align();
  // The window's height to the content's at its present width.
  void FitHeight();
  // The same at once, and everything placed anew, for a section just shown or hidden, whose
  // layouts would tell the window only on the next turn of the event loop. The rule does it
  // itself for every control of the window that is shown or hidden.
  void Refit();
  // The height the content takes at the window's present width.
  int ContentHeight() const;
  // Where the fields start, in the window's coordinates, as the last alignment put them.
  int FieldX() const { return FFieldX; }
  // The widest the label column may be for the window's font.
  int MaxLabelWidth() const;
  // Gives a button with a short caption (a "..." that opens a file dialog) the width of its
  // caption rather than the style's width for buttons of a dialog's button row.
  static void FitButtonToCaption(QPushButton* AButton);

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  TFormLayout(QWidget* AWindow, std::vector<QGridLayout*> AGrids, std::vector<QWidget*> AFieldRows);

  QWidget* FWindow;
  std::vector<QGridLayout*> FGrids;
  std::vector<QWidget*> FFieldRows;
  int FFieldX = 0;
  // The width the window was made with, which it keeps unless its content needs more.
  int FDesignWidth = 0;
  bool FShown = false;
  // Set while the rule changes the window, so that its own changes start no further pass.
  bool FBusy = false;

  // The labels of column 0 (one column wide) of AGrid.
  static std::vector<QLabel*> Labels(QGridLayout* AGrid);
  // Where column 0 of AGrid starts, in the window's coordinates.
  int ColumnStart(QGridLayout* AGrid) const;
  // Where AWidget's content starts, in the window's coordinates, without the indent given.
  int ContentStart(QWidget* AWidget) const;
  static int HorizontalSpacing(QGridLayout* AGrid);
  // ALabel's width on one line.
  static int OneLineWidth(QLabel* ALabel);
  // The narrowest width at which ALabel, wrapped, takes two lines; its one-line width at most.
  static int TwoLineWidth(QLabel* ALabel);
  void LayOutNow();
  void ForgetSizes();
  // AWidget's layout and those of everything in it, outermost first.
  static void ActivateFrom(QWidget* AWidget);
};

} // namespace Tavro
