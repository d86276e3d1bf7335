#include "OV.ElasticLayout.h"

#include <QEvent>
#include <QLayout>

namespace OV {

namespace {

bool FillsParent(const QWidget* AChild) {
  const auto* Child = qobject_cast<const TLayout*>(AChild);
  return Child &&
         (Child->Align() == TAlignLayout::Client || Child->Align() == TAlignLayout::Contents);
}

bool WidthFromParent(TAlignLayout AAlign) {
  return AAlign == TAlignLayout::Top || AAlign == TAlignLayout::Bottom ||
         AAlign == TAlignLayout::MostTop || AAlign == TAlignLayout::MostBottom;
}

bool HeightFromParent(TAlignLayout AAlign) {
  return AAlign == TAlignLayout::Left || AAlign == TAlignLayout::Right ||
         AAlign == TAlignLayout::MostLeft || AAlign == TAlignLayout::MostRight;
}

} // namespace

TLayout::TLayout(QWidget* AParent) : QWidget(AParent) {}

void TLayout::SetIsElastic(bool AValue) {
  SetElasticDimensions(AValue ? TElasticDimension::Width | TElasticDimension::Height
                              : TElasticDimensions());
}

void TLayout::SetElasticDimensions(TElasticDimensions AValue) {
  FElasticDimensions = AValue;
  Realign();
}

void TLayout::SetAlign(TAlignLayout AValue) {
  FAlign = AValue;
  Realign();
}

QSize TLayout::ContentSize() const {
  // A layout already knows what its visible items need, spacing and padding included.
  if (const QLayout* Layout = layout())
    return Layout->sizeHint();
  QRect United;
  for (const QWidget* Child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!Child->isHidden() && !Child->isWindow() && !FillsParent(Child))
      United |= Child->geometry();
  return United.marginsAdded(contentsMargins()).size();
}

void TLayout::Realign() {
  if (FRealigning || FElasticDimensions == TElasticDimensions())
    return;
  const QSize Size = ContentSize();
  FRealigning = true;
  if (FElasticDimensions.testFlag(TElasticDimension::Width) && !WidthFromParent(FAlign))
    setFixedWidth(Size.width());
  if (FElasticDimensions.testFlag(TElasticDimension::Height) && !HeightFromParent(FAlign))
    setFixedHeight(Size.height());
  FRealigning = false;
}

bool TLayout::event(QEvent* AEvent) {
  const bool Result = QWidget::event(AEvent);
  switch (AEvent->type()) {
  // The layout has placed the children by now (it handles the request before the widget does).
  case QEvent::LayoutRequest:
  case QEvent::Polish:
  case QEvent::ChildRemoved:
  case QEvent::Resize:
    Realign();
    break;
  default:
    break;
  }
  return Result;
}

} // namespace OV
