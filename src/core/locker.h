// Locker: a plain (non-recursive) critical section.
#pragma once

#include <mutex>

namespace zeph {

// Threads: Enter/Leave from any thread; Enter must not be called again by the thread that
// holds it. Kept as a class with a virtual destructor so sinks can own one by pointer.
class Locker {
 public:
  Locker() = default;
  virtual ~Locker() = default;
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Locker for one scope.
class LockerGuard {
 public:
  explicit LockerGuard(Locker& locker) : locker_(locker) { locker_.Enter(); }
  ~LockerGuard() { locker_.Leave(); }
  LockerGuard(const LockerGuard&) = delete;
  LockerGuard& operator=(const LockerGuard&) = delete;

 private:
  Locker& locker_;
};

}  // namespace zeph
