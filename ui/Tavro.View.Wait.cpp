#include "Tavro.View.Wait.h"

#include "OV.UIHelper.h"
#include "Tavro.Helpers.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Wait.h"

#include <QHideEvent>
#include <QPointer>

namespace Tavro {

namespace {

const QColor cDarkFill(0x21, 0x21, 0x21);
const QColor cLightFill(Qt::white);

QPointer<TWaitView>& Published() {
  static QPointer<TWaitView> View;
  return View;
}

} // namespace

// A small fixed window: a title and a close box, nothing to maximise.
TWaitView::TWaitView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FUi(new Ui::TWaitView) {
  FUi->setupUi(this);
  setFixedSize(size());
  setAutoFillBackground(true);
  TWindowHelper::Translate(this);
  TAniHelper::Display(FUi->WaitAni, false);
}

TWaitView::~TWaitView() = default;

TActivityIndicator* TWaitView::WaitAni() const {
  return FUi->WaitAni;
}

QColor TWaitView::FillColor() const {
  return palette().color(QPalette::Window);
}

void TWaitView::ApplyAppearance() {
  const bool Dark = OV::TUIHelper::GetUserInterfaceStyle() == OV::TUserInterfaceStyle::Dark;
  QPalette Palette = palette();
  Palette.setColor(QPalette::Window, Dark ? cDarkFill : cLightFill);
  // The indicator draws in the window-text colour, which must stand out from the fill.
  Palette.setColor(QPalette::WindowText,
                   Dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x40, 0x40, 0x40));
  setPalette(Palette);
}

void TWaitView::CenterOnScreen() {
  TWindowHelper::CenterOnScreen(this);
}

void TWaitView::ShowWait(const std::string& ACaption) {
  ApplyAppearance();
  setWindowTitle(QString::fromStdString(ACaption));
  CenterOnScreen();
  show();
  TAniHelper::Display(FUi->WaitAni, true);
  raise();
}

void TWaitView::hideEvent(QHideEvent* AEvent) {
  QWidget::hideEvent(AEvent);
  // A minimised window keeps its indicator for when it comes back.
  if (!AEvent->spontaneous())
    TAniHelper::Display(FUi->WaitAni, false);
}

TWaitView* WaitView() {
  return Published();
}

void SetWaitView(TWaitView* AView) {
  Published() = AView;
}

} // namespace Tavro
