#include "Tavro.View.Messages.h"

#include "OV.DateUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Messages.h"

#include <QPointer>
#include <QScreen>

namespace Tavro {

// Registered with the logger for the window. It outlives nothing: once the window is gone, lines
// that were already on their way are dropped.
class TMessagesLogListener : public ILogListener {
public:
  explicit TMessagesLogListener(TMessagesView* AView) : FView(AView) {}

  void Log(const std::string& AMsg, TLogLevel) override {
    const std::string Stamp = OV::FormatDateTime(TMessagesView::cTimeStampFormat, OV::Now());
    // The window is only looked at on the UI thread, where it is also destroyed.
    OV::TUIThread::Post([&] {
      if (FView)
        FView->AddLine(Stamp, AMsg);
    });
  }

private:
  QPointer<TMessagesView> FView;
};

TMessagesView::TMessagesView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TMessagesView), FConfig(TTavroConfig::GetCurrent()) {
  FUi->setupUi(this);
  QFont Font = FUi->Memo->font();
  Font.setStyleHint(QFont::TypeWriter);
  Font.setFixedPitch(true);
  FUi->Memo->setFont(Font);
  Tolka::Instance().Translate(this);
  connect(FUi->ClearButton, &QPushButton::clicked, this, &TMessagesView::Clear);
  connect(FUi->CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  FListener = std::make_shared<TMessagesLogListener>(this);
  TLogger::AddListener(FListener);
}

TMessagesView::~TMessagesView() {
  TLogger::RemoveListener(FListener);
}

void TMessagesView::Log(const std::string& AMessage, TLogLevel ALevel) {
  FListener->Log(AMessage, ALevel);
}

void TMessagesView::AddLine(const std::string& AStamp, const std::string& AMessage) {
  if (FTag > 0 && FConfig->ShowMessagesWindowOnNew)
    show();
  FUi->Memo->appendPlainText(QString::fromStdString(AStamp + " " + AMessage));
}

void TMessagesView::Clear() {
  FUi->Memo->clear();
}

QStringList TMessagesView::Lines() const {
  const QString Text = FUi->Memo->toPlainText();
  return Text.isEmpty() ? QStringList() : Text.split('\n');
}

void TMessagesView::CenterOnScreen() {
  if (const QScreen* Screen = screen())
    move(Screen->availableGeometry().center() - rect().center());
}

void TMessagesView::showEvent(QShowEvent* AEvent) {
  // Centred the first time; afterwards it comes back where the user left it.
  if (!FPlaced) {
    CenterOnScreen();
    FPlaced = true;
  }
  QWidget::showEvent(AEvent);
}

} // namespace Tavro
