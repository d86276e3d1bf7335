#include "Tavro.FormLayout.h"

#include "Tavro.Helpers.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace Tavro {

namespace {

// The dynamic property by which a window's rule is found.
constexpr const char* cRuleProperty = "TavroFormLayout";

// The widgets from AWindow (excluded) down to AWidget (included), outermost first.
std::vector<QWidget*> ChainTo(QWidget* AWindow, QWidget* AWidget) {
  std::vector<QWidget*> Chain;
  for (QWidget* Widget = AWidget; Widget && Widget != AWindow; Widget = Widget->parentWidget())
    Chain.push_back(Widget);
  std::reverse(Chain.begin(), Chain.end());
  return Chain;
}

} // namespace

TFormLayout::TFormLayout(QWidget* AWindow, std::vector<QGridLayout*> AGrids,
                         std::vector<QWidget*> AFieldRows)
    : QObject(AWindow), FWindow(AWindow), FGrids(std::move(AGrids)),
      FFieldRows(std::move(AFieldRows)), FDesignWidth(AWindow->width()) {}

TFormLayout* TFormLayout::Install(QWidget* AWindow, std::vector<QGridLayout*> AGrids,
                                  std::vector<QWidget*> AFieldRows) {
  auto* Rule = new TFormLayout(AWindow, std::move(AGrids), std::move(AFieldRows));
  AWindow->setProperty(cRuleProperty, QVariant::fromValue(static_cast<QObject*>(Rule)));
  AWindow->installEventFilter(Rule);
  // A row shown or hidden is followed at once, before anything is drawn from the old sizes.
  for (QWidget* Child : AWindow->findChildren<QWidget*>())
    if (!Child->isWindow())
      Child->installEventFilter(Rule);
  Rule->Align();
  return Rule;
}

TFormLayout* TFormLayout::Of(const QWidget* AWindow) {
  return qobject_cast<TFormLayout*>(AWindow->property(cRuleProperty).value<QObject*>());
}

void TFormLayout::FitButtonToCaption(QPushButton* AButton) {
  AButton->ensurePolished();
  const QStyle* Style = AButton->style();
  const int Caption = AButton->fontMetrics().horizontalAdvance(AButton->text()) +
                      2 * Style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, AButton) +
                      2 * Style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AButton);
  // Never narrower than it is high, so that it still looks like a button.
  AButton->setFixedWidth(std::max(Caption, AButton->sizeHint().height()));
}

int TFormLayout::OneLineWidth(QLabel* ALabel) {
  const bool Wrapped = ALabel->wordWrap();
  ALabel->setWordWrap(false);
  const int Width = ALabel->sizeHint().width();
  ALabel->setWordWrap(Wrapped);
  return Width;
}

int TFormLayout::TwoLineWidth(QLabel* ALabel) {
  const bool Wrapped = ALabel->wordWrap();
  const int OneLine = OneLineWidth(ALabel);
  ALabel->setWordWrap(true);
  const int TwoLines = ALabel->heightForWidth(OneLine) * 2;
  // The height only grows as the width shrinks.
  int Low = OneLine / 2, High = OneLine;
  while (Low < High) {
    const int Middle = (Low + High) / 2;
    if (ALabel->heightForWidth(Middle) <= TwoLines)
      High = Middle;
    else
      Low = Middle + 1;
  }
  ALabel->setWordWrap(Wrapped);
  return High;
}

int TFormLayout::MaxLabelWidth() const {
  FWindow->ensurePolished();
  return cMaxLabelChars * FWindow->fontMetrics().averageCharWidth();
}

std::vector<QLabel*> TFormLayout::Labels(QGridLayout* AGrid) {
  std::vector<QLabel*> Result;
  for (int I = 0; I < AGrid->count(); ++I) {
    int Row, Column, RowSpan, ColumnSpan;
    AGrid->getItemPosition(I, &Row, &Column, &RowSpan, &ColumnSpan);
    // A control across the columns (a group, a check box) is no label of the column.
    if (Column != 0 || ColumnSpan != 1)
      continue;
    if (auto* Label = qobject_cast<QLabel*>(AGrid->itemAt(I)->widget()))
      Result.push_back(Label);
  }
  return Result;
}

int TFormLayout::HorizontalSpacing(QGridLayout* AGrid) {
  // A style that spaces each pair of controls its own way would give each row another field x.
  if (AGrid->horizontalSpacing() < 0) {
    const QWidget* Parent = AGrid->parentWidget();
    AGrid->setHorizontalSpacing(
        std::max(0, Parent->style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::LineEdit,
                                                   Qt::Horizontal, nullptr, Parent)));
  }
  return AGrid->horizontalSpacing();
}

void TFormLayout::LayOutNow() {
  // Top-down: a layout places the widgets whose own layouts then place theirs.
  if (QLayout* Layout = FWindow->layout())
    Layout->activate();
  for (QGridLayout* Grid : FGrids)
    for (QWidget* Widget : ChainTo(FWindow, Grid->parentWidget()))
      if (QLayout* Layout = Widget->layout())
        Layout->activate();
}

int TFormLayout::ColumnStart(QGridLayout* AGrid) const {
  QWidget* Parent = AGrid->parentWidget();
  return Parent->mapTo(FWindow, AGrid->contentsRect().topLeft()).x();
}

int TFormLayout::ContentStart(QWidget* AWidget) const {
  return AWidget->mapTo(FWindow, QPoint(0, 0)).x();
}

void TFormLayout::Align() {
  if (FBusy)
    return;
  FBusy = true;
  FWindow->ensurePolished();
  const Qt::Alignment LabelAlignment = Qt::Alignment(FWindow->style()->styleHint(
                                           QStyle::SH_FormLayoutLabelAlignment, nullptr, FWindow)) &
                                       Qt::AlignHorizontal_Mask;
  // What each grid's labels need in the language shown: the widest on one line, or so wide that
  // a label past the limit takes two lines. Hidden labels count too, so that showing their rows
  // moves no field.
  const int MaxWidth = MaxLabelWidth();
  std::vector<int> Needed;
  for (QGridLayout* Grid : FGrids) {
    int Widest = 0;
    for (QLabel* Label : Labels(Grid)) {
      Label->ensurePolished();
      Label->setAlignment(LabelAlignment | Qt::AlignVCenter);
      const int OneLine = OneLineWidth(Label);
      Widest = std::max(Widest, OneLine <= MaxWidth ? OneLine : TwoLineWidth(Label));
    }
    Needed.push_back(std::min(Widest, MaxWidth));
  }
  // The fields start where the labels of the grid that needs it most end.
  LayOutNow();
  FFieldX = 0;
  for (size_t I = 0; I < FGrids.size(); ++I)
    FFieldX = std::max(FFieldX, ColumnStart(FGrids[I]) + Needed[I] + HorizontalSpacing(FGrids[I]));
  for (QGridLayout* Grid : FGrids) {
    const int Column = FFieldX - ColumnStart(Grid) - HorizontalSpacing(Grid);
    Grid->setColumnMinimumWidth(0, Column);
    // The fields take the room; labels keep the column.
    if (Grid->columnCount() > 1)
      Grid->setColumnStretch(1, 1);
    for (QLabel* Label : Labels(Grid)) {
      const bool Wrap = OneLineWidth(Label) > Column;
      Label->setWordWrap(Wrap);
      Label->setMaximumWidth(Wrap ? Column : QWIDGETSIZE_MAX);
    }
  }
  for (QWidget* Row : FFieldRows)
    if (QLayout* Layout = Row->layout()) {
      QMargins Margins = Layout->contentsMargins();
      Margins.setLeft(std::max(0, FFieldX - ContentStart(Row)));
      Layout->setContentsMargins(Margins);
    }
  if (!FShown && FWindow->isVisible()) {
    FShown = true;
    // The width the window was made with, unless the language shown needs more; the layout
    // first sets the window's least width anew.
    ForgetSizes();
    if (QLayout* Layout = FWindow->layout())
      Layout->activate();
    FWindow->resize(std::max(FDesignWidth, FWindow->minimumSizeHint().width()), FWindow->height());
  }
  FBusy = false;
  FitHeight();
}

int TFormLayout::ContentHeight() const {
  QLayout* Layout = FWindow->layout();
  if (!Layout)
    return FWindow->height();
  return Layout->hasHeightForWidth() ? Layout->totalHeightForWidth(FWindow->width())
                                     : Layout->totalSizeHint().height();
}

void TFormLayout::FitHeight() {
  if (FBusy)
    return;
  const int Height = ContentHeight();
  if (FWindow->minimumHeight() == Height && FWindow->maximumHeight() == Height &&
      FWindow->height() == Height)
    return;
  FBusy = true;
  const bool Grown = Height > FWindow->height();
  // The bound that moves away first, so that the two never cross.
  if (Height > FWindow->maximumHeight()) {
    FWindow->setMaximumHeight(Height);
    FWindow->setMinimumHeight(Height);
  } else {
    FWindow->setMinimumHeight(Height);
    FWindow->setMaximumHeight(Height);
  }
  FWindow->resize(FWindow->width(), Height);
  // A section shown at the bottom of the screen grows the window past it.
  if (Grown && FWindow->isVisible())
    TWindowHelper::KeepFrameOnScreen(FWindow);
  FBusy = false;
}

void TFormLayout::ForgetSizes() {
  // The layouts keep the sizes of their items, nested layouts too; a container tells its parent
  // of a change only on the next turn of the event loop.
  for (QLayout* Layout : FWindow->findChildren<QLayout*>())
    Layout->invalidate();
  // Also a container that places its children itself (a tab control) is asked again.
  for (QWidget* Widget : FWindow->findChildren<QWidget*>())
    if (!Widget->isWindow())
      Widget->updateGeometry();
  if (QLayout* Layout = FWindow->layout())
    Layout->invalidate();
}

void TFormLayout::Refit() {
  // Without its layout the window is being destroyed (it deletes its layout first).
  if (FBusy || !FWindow->layout())
    return;
  ForgetSizes();
  FitHeight();
  // Placed at once, so that nothing is drawn from sizes that no longer hold.
  ActivateFrom(FWindow);
}

void TFormLayout::ActivateFrom(QWidget* AWidget) {
  if (QLayout* Layout = AWidget->layout())
    Layout->activate();
  for (QObject* Child : AWidget->children())
    if (auto* Widget = qobject_cast<QWidget*>(Child); Widget && !Widget->isWindow())
      ActivateFrom(Widget);
}

bool TFormLayout::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched != FWindow) {
    const QEvent::Type Type = AEvent->type();
    if ((Type == QEvent::ShowToParent || Type == QEvent::HideToParent) && FWindow->isVisible())
      Refit();
  } else {
    switch (AEvent->type()) {
    case QEvent::Show:
      // The texts are set and the window's children placed: the columns are measured as shown.
      Align();
      break;
    case QEvent::ShowToParent:
      // After the window's own showing, which may have shown or hidden some of its rows.
      Refit();
      break;
    case QEvent::LayoutRequest:
      // Something shown, hidden or changed in size.
      FitHeight();
      break;
    case QEvent::Resize:
      // A new width wraps texts anew; a window that a wider field widened stays on the screen.
      FitHeight();
      if (FWindow->isVisible() && !FBusy)
        TWindowHelper::KeepFrameOnScreen(FWindow);
      break;
    case QEvent::LanguageChange:
      // After the window has set its new texts.
      QTimer::singleShot(0, this, [Self = QPointer<TFormLayout>(this)] {
        if (Self)
          Self->Align();
      });
      break;
    default:
      break;
    }
  }
  return QObject::eventFilter(AWatched, AEvent);
}

} // namespace Tavro
