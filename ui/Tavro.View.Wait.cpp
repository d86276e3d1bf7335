#include "Tavro.View.Wait.h"

#include "OV.UIHelper.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Helpers.h"
#include "Tavro.ToolJob.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Wait.h"

#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace Tavro {

namespace {

const QColor cDarkFill(0x21, 0x21, 0x21);
const QColor cLightFill(Qt::white);

QPointer<TWaitView>& Published() {
  static QPointer<TWaitView> View;
  return View;
}

} // namespace

// A small fixed window with a title only: the wait ends when its job does, or by Cancel.
TWaitView::TWaitView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FUi(new Ui::TWaitView) {
  FUi->setupUi(this);
  FStepLabel = new QLabel(this);
  FStepLabel->setObjectName("StepLabel");
  FStepLabel->setAlignment(Qt::AlignCenter);
  FCancelButton = new QPushButton(QString::fromStdString(Tolka::Instance().Tx(SCancel)), this);
  FCancelButton->setObjectName("CancelButton");
  FCancelButton->setAutoDefault(false);
  FUi->WaitLayout->addWidget(FStepLabel, 1, 0);
  FUi->WaitLayout->addWidget(FCancelButton, 2, 0, Qt::AlignRight);
  FStepLabel->hide();
  FCancelButton->hide();
  connect(FCancelButton, &QPushButton::clicked, this, [this] {
    if (FJob)
      FJob->Cancel();
  });
  setFixedSize(size());
  setAutoFillBackground(true);
  TWindowHelper::Translate(this);
  TAniHelper::Display(FUi->WaitAni, false);
}

TWaitView::~TWaitView() = default;

void TWaitView::Follow(TToolJob* AJob) {
  if (FJob)
    disconnect(FJob, nullptr, this, nullptr);
  FJob = AJob;
  if (FJob)
    connect(FJob, &TToolJob::Changed, this, &TWaitView::JobChanged);
  const bool Shown = FJob != nullptr;
  FStepLabel->setVisible(Shown);
  FCancelButton->setVisible(Shown);
  FCancelButton->setEnabled(Shown);
  // Room for the step and the button under the indicator.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  adjustSize();
  setFixedSize(size().expandedTo(QSize(293, 97)).expandedTo(sizeHint()));
  JobChanged();
}

void TWaitView::JobChanged() {
  if (!FJob)
    return;
  FStepLabel->setText(FJob->StatusText());
  FCancelButton->setEnabled(FJob->IsRunning() && !FJob->IsCancelling());
}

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
