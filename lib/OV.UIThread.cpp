#include "OV.UIThread.h"

#include "OV.Handover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <memory>

namespace OV {

namespace {

// A closure on its way to the UI thread through Qt's event queue, marked as a handover for
// ThreadSanitizer (see OV.Handover.h). Qt moves it into an object of its own before it queues
// that object; each copy marks the handover on its own address once it is complete, so that the
// last mark follows every write of the calling thread, and the UI thread takes over on that same
// address before it reads anything of the call.
class THandedCall {
public:
  explicit THandedCall(std::function<void()> AProc)
      : FProc(std::make_shared<std::function<void()>>(std::move(AProc))) {
    HandoverRelease(this);
  }
  THandedCall(const THandedCall& AOther) : FProc(AOther.FProc) { HandoverRelease(this); }
  THandedCall(THandedCall&& AOther) noexcept : FProc(std::move(AOther.FProc)) {
    HandoverRelease(this);
  }
  THandedCall& operator=(const THandedCall&) = delete;
  THandedCall& operator=(THandedCall&&) = delete;
  // Qt may also destroy a call it never delivered, on whichever thread.
  ~THandedCall() { HandoverAcquire(this); }

  // Every read of this copy comes before the last mark, because a caller of Post has Qt destroy
  // it on the calling thread as soon as the call is done.
  void operator()() const {
    HandoverAcquire(this);
    std::function<void()>* Proc = FProc.get();
    (*Proc)();
    HandoverRelease(Proc);
    HandoverRelease(this);
  }
  // Stands for this call on its way back to a caller that waits for it.
  const void* Id() const { return FProc.get(); }

private:
  std::shared_ptr<std::function<void()>> FProc;
};

} // namespace

bool TUIThread::IsCurrent() {
  const QCoreApplication* App = QCoreApplication::instance();
  return App && QThread::currentThread() == App->thread();
}

void TUIThread::Queue(std::function<void()> AProc) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App)
    return;
  QMetaObject::invokeMethod(App, THandedCall(std::move(AProc)), Qt::QueuedConnection);
}

void TUIThread::Post(std::function<void()> AProc) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App || IsCurrent()) {
    AProc();
    return;
  }
  // The way back is a handover too: what the closure did on the UI thread is ordered before the
  // caller goes on.
  const THandedCall Call(std::move(AProc));
  QMetaObject::invokeMethod(App, THandedCall(Call), Qt::BlockingQueuedConnection);
  HandoverAcquire(Call.Id());
}

void TIdleCaller::CallOnNextIdle(std::function<void()> AProc) {
  // A zero-delay single-shot timer fires once the loop has handled what is already pending.
  QTimer::singleShot(0, QCoreApplication::instance(), THandedCall(std::move(AProc)));
}

} // namespace OV
