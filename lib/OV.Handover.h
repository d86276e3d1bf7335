#pragma once

// ThreadSanitizer sees locks and atomics in code built with it, but not how a library built
// without it (Qt's event queue, its semaphores) passes work from one thread to another: the
// closure a worker thread queues and the UI thread then runs would look like two unordered
// accesses. These mark such a handover by hand: the thread that hands over calls
// HandoverRelease on an address that stands for this one handover (the heap object holding the
// closure), the thread that takes over calls HandoverAcquire on the same address before it
// touches anything handed over. In every build without ThreadSanitizer they are empty.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OV_THREAD_SANITIZER 1
#endif
#endif
#if !defined(OV_THREAD_SANITIZER) && defined(__SANITIZE_THREAD__)
#define OV_THREAD_SANITIZER 1
#endif

#ifdef OV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace OV {

// Everything this thread did before is seen as done before whatever follows a HandoverAcquire on
// the same address.
inline void HandoverRelease([[maybe_unused]] const void* AAddress) {
#ifdef OV_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(AAddress));
#endif
}

inline void HandoverAcquire([[maybe_unused]] const void* AAddress) {
#ifdef OV_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(AAddress));
#endif
}

} // namespace OV
