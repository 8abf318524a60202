#pragma once
// A mutex the compiler checks: fields say which mutex guards them
// (CORVANE_GUARDED_BY(mu_)), functions which they need held
// (CORVANE_REQUIRES(mu_)), and clang's -Wthread-safety (the thread-safety
// build preset) refuses code that touches such a field without holding it.
// GCC sees plain std::mutex and std::unique_lock.
//
// Waiting on a condition variable goes through Lock::Wait, written as a loop
// at the caller (`while (!ready_) lock.Wait(cv_);`), so the analysis sees
// every read of a guarded field under the lock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define CORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define CORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CORVANE_CAPABILITY(x) CORVANE_THREAD_ATTRIBUTE(capability(x))
#define CORVANE_SCOPED_CAPABILITY CORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define CORVANE_GUARDED_BY(x) CORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define CORVANE_REQUIRES(...) CORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define CORVANE_ACQUIRE(...) CORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define CORVANE_RELEASE(...) CORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define CORVANE_ACQUIRE_SHARED(...) CORVANE_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define CORVANE_RELEASE_SHARED(...) CORVANE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define CORVANE_RELEASE_GENERIC(...) \
  CORVANE_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))

namespace corvane::sync {

class CORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() CORVANE_ACQUIRE() { mu_.lock(); }
  void unlock() CORVANE_RELEASE() { mu_.unlock(); }

 private:
  friend class Lock;
  std::mutex mu_;
};

// Holds a Mutex for its scope; Unlock/Relock for a stretch without it.
class CORVANE_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& mu) CORVANE_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~Lock() CORVANE_RELEASE() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Unlock() CORVANE_RELEASE() { lock_.unlock(); }
  void Relock() CORVANE_ACQUIRE() { lock_.lock(); }

  // Releases the mutex until `cv` is notified (or wakes spuriously), then
  // holds it again: the caller checks its condition in a loop.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As Wait, giving up at `deadline`; false once it has passed.
  template <class Clock, class Span>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Span>& deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A reader/writer mutex: WriterLock holds it alone, ReaderLock shares it.
class CORVANE_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() CORVANE_ACQUIRE() { mu_.lock(); }
  void unlock() CORVANE_RELEASE() { mu_.unlock(); }
  void lock_shared() CORVANE_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() CORVANE_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class CORVANE_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) CORVANE_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() CORVANE_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

class CORVANE_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) CORVANE_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() CORVANE_RELEASE_GENERIC() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace corvane::sync
