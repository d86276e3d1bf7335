#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace OV {

// A value that one thread replaces as a whole while others read it: a reader gets the value as
// it was at one moment and keeps it for as long as it needs. The pointer itself is guarded by a
// lock held only to copy it. (std::atomic<std::shared_ptr> would read better, but libstdc++ 12
// lets go of its inner lock after a load with a relaxed store, so that a later store's write of
// the pointer is not ordered after the load's read of it: a data race by the language's rules,
// and ThreadSanitizer reports it.)
template <class T> class TSnapshot {
public:
  explicit TSnapshot(std::shared_ptr<T> AValue = nullptr) : FValue(std::move(AValue)) {}
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;

  std::shared_ptr<T> Load() const {
    std::lock_guard Guard(FLock);
    return FValue;
  }
  void Store(std::shared_ptr<T> AValue) {
    {
      std::lock_guard Guard(FLock);
      FValue.swap(AValue);
    }
    // The value replaced goes here, outside the lock, when no reader holds it any more.
  }

private:
  mutable std::mutex FLock;
  std::shared_ptr<T> FValue;
};

} // namespace OV
