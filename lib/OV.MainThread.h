#pragma once

#include <functional>

namespace OV {

// Work for the UI thread (Qt's main thread) from any thread.
class TMainThread {
public:
  // True on the thread that runs the application's event loop, and whenever no application
  // object exists (then there is no other thread to hand work to).
  static bool IsCurrent();
  // Runs AProc on the main thread and waits until it has run; inline when already there.
  static void Synchronize(const std::function<void()>& AProc);
  // Hands AProc to the main thread's event loop and returns at once.
  static void Queue(std::function<void()> AProc);
};

} // namespace OV
