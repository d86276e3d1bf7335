#include "Tavro.View.Messages.h"

#include "OV.DateUtils.h"
#include "OV.UIThread.h"
#include "Tavro.Config.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tolka.Types.h"
#include "ui_Tavro.View.Messages.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace Tavro {

// Registered with the logger for the window. A line from another thread is queued to the UI
// thread and the caller goes on at once: a request thread must never wait for the window, since
// the UI thread may itself be waiting for that request (stopping the listener, say). Lines of one
// thread arrive in the order logged; once the window is gone, queued lines are dropped.
class TMessagesLogListener : public ILogListener {
public:
  explicit TMessagesLogListener(TMessagesView* AView) : FView(AView) {}

  void Log(const std::string& AMsg, TLogLevel ALevel) override {
    const std::string Stamp = OV::FormatDateTime(TMessagesView::cTimeStampFormat, OV::Now());
    // Whose line it is is known now, not once it reaches the UI thread.
    const TMessagesView::TLineKind Kind = ALevel == TLogLevel::Error ? TMessagesView::cErrorLine
                                          : TUserJob::IsRunning()    ? TMessagesView::cJobLine
                                                                     : TMessagesView::cOtherLine;
    if (!QCoreApplication::instance() || OV::TUIThread::IsCurrent()) {
      AddLine(Stamp, AMsg, Kind);
      return;
    }
    // The window's pointer is read on the UI thread only, where the window is destroyed.
    OV::TUIThread::Queue(
        [this, Keep = FSelf.lock(), Stamp, AMsg, Kind] { AddLine(Stamp, AMsg, Kind); });
  }

  void SetSelf(const std::shared_ptr<TMessagesLogListener>& ASelf) { FSelf = ASelf; }

private:
  QPointer<TMessagesView> FView; // read on the UI thread only
  std::weak_ptr<TMessagesLogListener> FSelf;

  void AddLine(const std::string& AStamp, const std::string& AMsg, TMessagesView::TLineKind AKind) {
    if (FView)
      FView->AddLine(AStamp, AMsg, AKind);
  }
};

TMessagesView::TMessagesView(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window), FUi(new Ui::TMessagesView) {
  FUi->setupUi(this);
  TWindowHelper::AddCloseShortcuts(this);
  QFont Font = FUi->Memo->font();
  Font.setStyleHint(QFont::TypeWriter);
  Font.setFixedPitch(true);
  FUi->Memo->setFont(Font);
  // Long lines wrap, paths without blanks included.
  FUi->Memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  TWindowHelper::Translate(this);
  connect(FUi->ClearButton, &QPushButton::clicked, this, &TMessagesView::Clear);
  connect(FUi->CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  // A read-only log has no caret for these keys to move; they go to its first and last line.
  const auto AddJump = [this](const QKeySequence& AKeys, QTextCursor::MoveOperation AWhere) {
    auto* Action = new QAction(this);
    Action->setShortcut(AKeys);
    Action->setShortcutContext(Qt::WindowShortcut);
    connect(Action, &QAction::triggered, this, [this, AWhere] {
      FUi->Memo->moveCursor(AWhere);
      QScrollBar* Bar = FUi->Memo->verticalScrollBar();
      Bar->setValue(AWhere == QTextCursor::Start ? Bar->minimum() : Bar->maximum());
    });
    addAction(Action);
  };
  AddJump(QKeySequence(Qt::ControlModifier | Qt::Key_Home), QTextCursor::Start);
  AddJump(QKeySequence(Qt::ControlModifier | Qt::Key_End), QTextCursor::End);
  FListener = std::make_shared<TMessagesLogListener>(this);
  FListener->SetSelf(FListener);
  TLogger::AddListener(FListener);
}

TMessagesView::~TMessagesView() {
  TLogger::RemoveListener(FListener);
}

void TMessagesView::Log(const std::string& AMessage, TLogLevel ALevel) {
  FListener->Log(AMessage, ALevel);
}

bool TMessagesView::ShowsItselfFor(TLineKind AKind) const {
  if (FTag <= 0 || !TTavroConfig::GetCurrent()->ShowMessagesWindowOnNew || isVisible())
    return false;
  if (AKind == cErrorLine)
    return true;
  // A tool window in front shows the progress of its job itself.
  return AKind == cJobLine && !QApplication::activeWindow();
}

void TMessagesView::AddLine(const std::string& AStamp, const std::string& AMessage,
                            TLineKind AKind) {
  // Shown without taking the focus: the user may be typing elsewhere.
  if (ShowsItselfFor(AKind)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
  FUi->Memo->appendPlainText(QString::fromStdString(ShownLines(AStamp, AMessage)));
}

std::string TMessagesView::ShownLines(const std::string& AStamp, const std::string& AMessage) {
  // The logger writes a message's line breaks as escapes, so that each entry is one line of the
  // system log; here a tool's reason over several lines reads as it was written, its lines
  // indented under the time stamp. Other escapes stay: they stand for controls.
  const std::string Indent(AStamp.size() + 1, ' ');
  std::string Result = AStamp + " ";
  for (size_t I = 0; I < AMessage.size(); ++I) {
    if (AMessage[I] == '\\' && I + 1 < AMessage.size() &&
        (AMessage[I + 1] == 'n' || AMessage[I + 1] == 'r')) {
      const bool CR = AMessage[I + 1] == 'r';
      I += 1;
      // "\r\n" is one break.
      if (CR && AMessage.compare(I + 1, 2, "\\n") == 0)
        I += 2;
      // A break at the very end adds no empty line.
      if (I + 1 < AMessage.size())
        Result += "\n" + Indent;
      continue;
    }
    Result += AMessage[I];
  }
  return Result;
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
