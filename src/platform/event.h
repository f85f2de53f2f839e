// Event: a signalled / not-signalled flag that threads wait on, with manual
// or automatic reset, and a wait on several events at once.
//
// - Manual reset: Set() keeps the event signalled until Reset(); every waiter
//   (present and future) passes.
// - Auto reset: Set() lets exactly one waiter pass and that waiter consumes
//   the signal (the event is not signalled any more). With no waiter, the
//   signal stays until the next waiter takes it. Setting an already
//   signalled auto-reset event does not queue a second signal.
//
// Threads: every member is thread-safe. Waiting blocks on condition
// variables (no polling). Each event has one internal mutex, held only for a
// few instructions; Set() also takes the mutex of each WaitAny waiter
// registered on the event (order: event mutex, then waiter mutex). No user
// code runs under either.
//
// Lifetime: an Event must outlive every wait on it; destroying an event that
// a thread still waits on is a caller error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace zeph {

class Event {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit Event(ResetMode reset = ResetMode::kManual, bool initially_set = false);
  ~Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event (see the reset rules above).
  void Set();
  // Puts the event back to not signalled.
  void Reset();
  // True when signalled now; does not consume an auto-reset signal.
  bool IsSet() const;
  bool manual_reset() const { return manual_; }

  // Waits until the event is signalled (consuming it when auto-reset) or the
  // time-out passes. Returns true when signalled. A zero time-out only tests.
  bool Wait(std::chrono::milliseconds timeout);
  // Waits without limit.
  void Wait();

  // Waits until any of `events` is signalled or the time-out passes. Returns
  // the index of the event that let this waiter pass (the lowest index when
  // several are signalled; only that one is consumed if auto-reset), or -1 on
  // time-out. Null entries and an empty span are allowed (they never signal).
  static int WaitAny(std::span<Event* const> events, std::chrono::milliseconds timeout);
  // Waits without limit; returns -1 only for a span without any event.
  static int WaitAny(std::span<Event* const> events);

 private:
  struct Waiter;  // one WaitAny call, registered on each of its events

  // Takes the signal if present (under mu_). True when taken.
  bool TryTakeLocked();
  static int WaitAnyUntil(std::span<Event* const> events,
                          const std::chrono::steady_clock::time_point* deadline);

  const bool manual_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_;                // guarded by mu_
  std::vector<Waiter*> waiters_;  // guarded by mu_
};

}  // namespace zeph
