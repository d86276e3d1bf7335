#include "OV.MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace OV {

bool TMainThread::IsCurrent() {
  const QCoreApplication* App = QCoreApplication::instance();
  return !App || QThread::currentThread() == App->thread();
}

void TMainThread::Synchronize(const std::function<void()>& AProc) {
  if (IsCurrent()) {
    AProc();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), AProc, Qt::BlockingQueuedConnection);
}

void TMainThread::Queue(std::function<void()> AProc) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) {
    AProc();
    return;
  }
  QMetaObject::invokeMethod(App, std::move(AProc), Qt::QueuedConnection);
}

} // namespace OV
