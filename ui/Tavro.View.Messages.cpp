#include "Tavro.View.Messages.h"

#include "OV.DateUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Config.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Messages.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>
#include <condition_variable>
#include <mutex>

namespace Tavro {

// Registered with the logger for the window. A caller on another thread waits until its line is
// in the window, like a blocking post; but once the window closes (Close, on the UI thread),
// waiting callers are let go and later lines are dropped. Otherwise a request thread that logs
// while the UI thread waits for it (the listener stopping at exit) would wait forever.
class TMessagesLogListener : public ILogListener,
                             public std::enable_shared_from_this<TMessagesLogListener> {
public:
  explicit TMessagesLogListener(TMessagesView* AView) : FView(AView) {}

  void Log(const std::string& AMsg, TLogLevel) override {
    const std::string Stamp = OV::FormatDateTime(TMessagesView::cTimeStampFormat, OV::Now());
    if (!QCoreApplication::instance() || OV::TUIThread::IsCurrent()) {
      AddLine(Stamp, AMsg);
      return;
    }
    auto Done = std::make_shared<bool>(false);
    OV::TUIThread::Queue([Self = shared_from_this(), Stamp, AMsg, Done] {
      Self->AddLine(Stamp, AMsg);
      std::lock_guard Guard(Self->FLock);
      *Done = true;
      Self->FChanged.notify_all();
    });
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [&] { return *Done || FClosed; });
  }

  // UI thread only.
  void Close() {
    std::lock_guard Guard(FLock);
    FClosed = true;
    FChanged.notify_all();
  }

private:
  QPointer<TMessagesView> FView; // read and cleared on the UI thread only
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FClosed = false;

  void AddLine(const std::string& AStamp, const std::string& AMsg) {
    if (!IsClosed() && FView)
      FView->AddLine(AStamp, AMsg);
  }

  bool IsClosed() {
    std::lock_guard Guard(FLock);
    return FClosed;
  }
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
  // Escape, Ctrl+W and the desktop's own close-window keys hide the window like Close.
  QList<QKeySequence> CloseKeys = {QKeySequence(Qt::Key_Escape),
                                   QKeySequence(Qt::ControlModifier | Qt::Key_W)};
  // A key listed twice would be an ambiguous shortcut, which triggers nothing.
  for (const QKeySequence& Key : QKeySequence::keyBindings(QKeySequence::Close))
    if (!CloseKeys.contains(Key))
      CloseKeys << Key;
  auto* CloseAction = new QAction(this);
  CloseAction->setShortcuts(CloseKeys);
  CloseAction->setShortcutContext(Qt::WindowShortcut);
  connect(CloseAction, &QAction::triggered, this, &QWidget::hide);
  addAction(CloseAction);
  FListener = std::make_shared<TMessagesLogListener>(this);
  TLogger::AddListener(FListener);
}

TMessagesView::~TMessagesView() {
  TLogger::RemoveListener(FListener);
  FListener->Close();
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
  TWindowHelper::CenterOnScreen(this);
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
