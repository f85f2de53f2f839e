#include "platform/event.h"

#include <algorithm>

namespace zeph {

// A WaitAny call. Set() raises `notified` under `mu`; the waiter clears it
// before it scans its events, so a signal that arrives during the scan is
// never lost.
struct Event::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool notified = false;
};

Event::Event(Event::ResetMode reset, bool initially_set)
    : manual_(reset == ResetMode::kManual), signalled_(initially_set) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  if (signalled_) return;
  signalled_ = true;
  cv_.notify_all();
  for (Waiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->mu);
    w->notified = true;
    w->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signalled_;
}

bool Event::TryTakeLocked() {
  if (!signalled_) return false;
  if (!manual_) signalled_ = false;
  return true;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!cv_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
  TryTakeLocked();
  return true;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return signalled_; });
  TryTakeLocked();
}

int Event::WaitAny(std::span<Event* const> events, std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return WaitAnyUntil(events, &deadline);
}

int Event::WaitAny(std::span<Event* const> events) {
  return WaitAnyUntil(events, nullptr);
}

int Event::WaitAnyUntil(std::span<Event* const> events,
                        const std::chrono::steady_clock::time_point* deadline) {
  Waiter waiter;
  std::size_t registered = 0;
  int taken = -1;

  auto unregister = [&] {
    for (std::size_t i = 0; i < registered; ++i) {
      Event* e = events[i];
      if (!e) continue;
      std::lock_guard<std::mutex> lock(e->mu_);
      auto it = std::find(e->waiters_.begin(), e->waiters_.end(), &waiter);
      if (it != e->waiters_.end()) e->waiters_.erase(it);
    }
  };

  // Register on every event, taking the first signal seen on the way.
  for (; registered < events.size(); ++registered) {
    Event* e = events[registered];
    if (!e) continue;
    std::lock_guard<std::mutex> lock(e->mu_);
    if (e->TryTakeLocked()) {
      taken = static_cast<int>(registered);
      break;
    }
    e->waiters_.push_back(&waiter);
  }
  if (taken >= 0 || std::none_of(events.begin(), events.end(), [](Event* e) { return e; })) {
    unregister();
    return taken;
  }

  for (;;) {
    {
      std::unique_lock<std::mutex> wl(waiter.mu);
      if (deadline) {
        if (!waiter.cv.wait_until(wl, *deadline, [&] { return waiter.notified; })) break;
      } else {
        waiter.cv.wait(wl, [&] { return waiter.notified; });
      }
      waiter.notified = false;
    }
    // Another waiter may have consumed an auto-reset signal first: then go
    // back to waiting.
    for (std::size_t i = 0; i < events.size() && taken < 0; ++i) {
      Event* e = events[i];
      if (!e) continue;
      std::lock_guard<std::mutex> lock(e->mu_);
      if (e->TryTakeLocked()) taken = static_cast<int>(i);
    }
    if (taken >= 0) break;
  }
  unregister();
  if (taken >= 0) return taken;

  // Time-out: one last look, so a signal that raced the deadline is taken.
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event* e = events[i];
    if (!e) continue;
    std::lock_guard<std::mutex> lock(e->mu_);
    if (e->TryTakeLocked()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zeph
