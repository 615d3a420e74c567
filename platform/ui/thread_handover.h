// Tells ThreadSanitizer about hand-overs between threads that go through Qt's event queue. Qt's own
// libraries are not built with the sanitizer, so the lock that orders a posted event's writing (on the
// poster's thread) and its reading (on the receiver's) is invisible to it. The poster hands the object
// over just before posting; the receiver takes it over before it reads anything. Without the sanitizer
// both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KT4_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KT4_TSAN 1
#endif
#endif

#ifdef KT4_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kt4::ui {

inline void HandOver([[maybe_unused]] void* object) {
#ifdef KT4_TSAN
  __tsan_release(object);
#endif
}

inline void TakeOver([[maybe_unused]] void* object) {
#ifdef KT4_TSAN
  __tsan_acquire(object);
#endif
}

}  // namespace kt4::ui
