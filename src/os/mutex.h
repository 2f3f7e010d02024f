// Mutex, MutexLock and CondVar: std::mutex and its kin with clang's
// thread-safety annotations, so that a field said to be under a lock
// (GUARDED_BY) is checked at compile time to be touched only with it held
// (-Wthread-safety, in every clang build). Other compilers see plain types.
//
// Waits are written as loops around CondVar::wait, not with predicates:
// the analysis cannot see that a predicate runs with the lock held.
#pragma once

#include <cassert>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MAPSCAN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MAPSCAN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MAPSCAN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MAPSCAN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MAPSCAN_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) \
  MAPSCAN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) MAPSCAN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MAPSCAN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) MAPSCAN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS \
  MAPSCAN_THREAD_ANNOTATION(no_thread_safety_analysis)
#define ASSERT_CAPABILITY(...) \
  MAPSCAN_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))

namespace mapscan {

class CAPABILITY("mutex") Mutex {
 public:
  // A lock held for well under a microsecond at a time, by threads that
  // have a core each, may let a taker spin `spins` times before it sleeps:
  // a sleep and the wake that ends it cost the waiter tens of
  // microseconds. Where threads share cores, a spin only delays the
  // holder: then 0.
  static constexpr int spins_for_many = 2000;  // some tens of microseconds
  explicit Mutex(int spins = 0) : spins_(spins) {}
  void lock() ACQUIRE() {
    for (int i = 0; i < spins_; ++i) {
      if (mutex_.try_lock()) return;
      relax();
    }
    mutex_.lock();
  }
  void unlock() RELEASE() { mutex_.unlock(); }
  // One lock known by two names (an object given its owner's lock): `held`
  // is this very mutex, so this one is held too.
  void same_as(const Mutex& held) const ASSERT_CAPABILITY(this) REQUIRES(held) {
    assert(&held == this);
    static_cast<void>(held);
  }

 private:
  friend class MutexLock;
  const int spins_;
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
  }
  std::mutex mutex_;
};

// Holds a Mutex from its making to its end; may let it go for a while and
// take it again, and waits on a CondVar with it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex)
      : mutex_(mutex), lock_(taken(mutex), std::adopt_lock) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() {
    lock_ = std::unique_lock<std::mutex>(taken(mutex_), std::adopt_lock);
  }

 private:
  friend class CondVar;
  // `mutex` taken as Mutex::lock takes it, for the unique_lock to own.
  static std::mutex& taken(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    mutex.lock();
    return mutex.mutex_;
  }
  Mutex& mutex_;
  std::unique_lock<std::mutex> lock_;
};

class CondVar {
 public:
  // Lets the lock go until woken (or spuriously), then holds it again.
  void wait(MutexLock& lock) { changed_.wait(lock.lock_); }
  void notify_one() { changed_.notify_one(); }
  void notify_all() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace mapscan
