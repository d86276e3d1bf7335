#include "OV.UIThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace OV {

bool TUIThread::IsCurrent() {
  const QCoreApplication* App = QCoreApplication::instance();
  return App && QThread::currentThread() == App->thread();
}

void TUIThread::Queue(std::function<void()> AProc) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App)
    return;
  QMetaObject::invokeMethod(App, std::move(AProc), Qt::QueuedConnection);
}

void TUIThread::Post(std::function<void()> AProc) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App || IsCurrent()) {
    AProc();
    return;
  }
  QMetaObject::invokeMethod(App, std::move(AProc), Qt::BlockingQueuedConnection);
}

void TIdleCaller::CallOnNextIdle(std::function<void()> AProc) {
  // A zero-delay single-shot timer fires once the loop has handled what is already pending.
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(AProc));
}

} // namespace OV
