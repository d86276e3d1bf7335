#pragma once

#include <functional>

namespace OV {

// The UI thread is Qt's main thread, in the desktop and in the headless program alike.
class TUIThread {
public:
  static bool IsCurrent();
  // Runs AProc later on the UI thread and returns at once. Without an application object there is
  // no UI thread to run it on, and AProc is dropped.
  static void Queue(std::function<void()> AProc);
  // Runs AProc on the UI thread and waits for it; inline when already there.
  static void Post(std::function<void()> AProc);
};

class TIdleCaller {
public:
  // Runs AProc once on the UI thread when its event loop is next idle.
  static void CallOnNextIdle(std::function<void()> AProc);
};

} // namespace OV
