/*
 * Checks `Event`, a signal with manual or automatic reset, and its `Wait` with or without a
 * timeout, `Set`, `Reset` and `IsSet`. Also checks `WaitAny`, which waits over a span that may
 * hold null entries and returns the index of the signalled event, or -1 on timeout. Threads set
 * events while others wait, and yield loops bounded at 10 s wait for counters instead of sleeping.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zeph {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Event, ManualAndAutoReset) {
  struct Case {
    Event::ResetMode mode;
    bool second_wait_passes;
  };
  // A manual event stays set after a successful wait, while an automatic one clears on it, so the
  // second 0 ms wait fails.
  const Case cases[] = {{Event::ResetMode::kManual, true}, {Event::ResetMode::kAuto, false}};
  for (const auto& c : cases) {
    Event e(c.mode);
    EXPECT_FALSE(e.Wait(0ms));
    e.Set();
    e.Set();  // a second Set does not queue a second signal
    EXPECT_TRUE(e.Wait(0ms));
    EXPECT_EQ(e.Wait(0ms), c.second_wait_passes);
    e.Reset();
    EXPECT_FALSE(e.Wait(0ms));
  }
  // The second constructor argument starts the event set, and the first automatic wait consumes
  // that state.
  Event initially(Event::ResetMode::kAuto, true);
  EXPECT_TRUE(initially.IsSet());
  EXPECT_TRUE(initially.Wait(0ms));
  EXPECT_FALSE(initially.IsSet());
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  Event e(Event::ResetMode::kAuto);
  std::thread t([&] { e.Set(); });
  EXPECT_TRUE(e.Wait(10s));
  t.join();
  std::thread t2([&] { e.Set(); });
  e.Wait();  // infinite form
  t2.join();
}

// Four threads wait, and each Set must release exactly one of them, which the counter checks after
// each Set. Once all four are consumed, the event is left unset.
TEST(Event, AutoResetLetsExactlyOneOfManyWaitersPass) {
  Event e(Event::ResetMode::kAuto);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(10s)) ++passed;
    });
  for (int i = 0; i < 4; ++i) {
    e.Set();
    const auto deadline = Clock::now() + 10s;
    while (passed.load() < i + 1 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(passed.load(), i + 1);
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitAnyPicksTheSignalledOne) {
  Event a, b(Event::ResetMode::kAuto), c;
  // The null slot is skipped, but indexes are positions in the span, so c is reported as 3.
  std::array<Event*, 4> events{&a, nullptr, &b, &c};
  EXPECT_EQ(Event::WaitAny(events, 0ms), -1);
  c.Set();
  EXPECT_EQ(Event::WaitAny(events, 0ms), 3);
  EXPECT_EQ(Event::WaitAny(events, 0ms), 3);  // manual: still set
  c.Reset();

  std::thread t([&] { b.Set(); });
  EXPECT_EQ(Event::WaitAny(events, 10s), 2);
  t.join();
  EXPECT_FALSE(b.IsSet());  // auto-reset consumed by the WaitAny waiter
  // An empty span returns -1 at once.
  EXPECT_EQ(Event::WaitAny(std::span<Event* const>{}, 0ms), -1);
}

// One Set on the shared automatic event must release only one of the WaitAny thread and the Wait
// thread. stop and a second Set then free whichever is left, which can add at most one more pass,
// hence the bound of 2.
TEST(Event, AutoResetSignalGoesToOneWaiterOnlyAcrossWaitAnyAndWait) {
  Event shared(Event::ResetMode::kAuto), stop;
  std::atomic<int> passed{0};
  std::array<Event*, 2> both{&shared, &stop};
  std::thread any([&] {
    if (Event::WaitAny(both) == 0) ++passed;
  });
  std::thread single([&] {
    if (shared.Wait(10s)) ++passed;
  });
  shared.Set();
  const auto deadline = Clock::now() + 10s;
  while (passed.load() < 1 && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(passed.load(), 1);
  // Release whichever is still waiting.
  stop.Set();
  shared.Set();
  any.join();
  single.join();
  EXPECT_LE(passed.load(), 2);
}

// A timed-out wait must last at least its 50 ms; the 5 s bound only rules out a hang.
TEST(Event, TimeOutReturnsWithoutWaitingMuchLonger) {
  Event a, b;
  std::array<Event*, 2> events{&a, &b};
  auto start = Clock::now();
  EXPECT_EQ(Event::WaitAny(events, 50ms), -1);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 5s);
  start = Clock::now();
  EXPECT_FALSE(a.Wait(50ms));
  took = Clock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace zeph
