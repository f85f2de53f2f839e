/*
 * Tests ThreadBase through Worker. Its Run counts each run and signals started. It then waits for
 * release alone, or for release or its stop event, and returns exit code 5. The tests cover Stop
 * before Start, a refused second Start, a restart with its stop state cleared, and timed Stops
 * that return 0 while the body ignores its stop event.
 */
#include "transfer/thread_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zeph {
namespace {

using std::chrono::milliseconds;

// Runs until its stop event, or (ignoring it) until released.
class Worker : public ThreadBase {
 public:
  explicit Worker(bool ignoreStop = false) : ThreadBase("worker", 7), ignoreStop_(ignoreStop) {}
  // Release is set first so a worker that ignores its stop event can return and the join can end.
  ~Worker() override {
    release.Set();
    StopAndJoin();
  }
  Event release{Event::ResetMode::kManual};
  Event started{Event::ResetMode::kManual};
  std::atomic<int> runs{0};

 protected:
  std::uint32_t Run() override {
    ++runs;
    started.Set();
    if (ignoreStop_) {
      release.Wait();
    } else {
      Event* events[] = {&stopEvent(), &release};
      Event::WaitAny(events);
    }
    return 5;
  }

 private:
  bool ignoreStop_;
};

TEST(ThreadBase, StartStopAndRestart) {
  Worker w;
  // Stop on a thread that was never started reports 1.
  EXPECT_EQ(w.Stop(true, 100), 1) << "never started";
  ASSERT_EQ(w.Start(), kOk);
  ASSERT_TRUE(w.started.Wait(milliseconds(5000)));
  EXPECT_TRUE(w.IsRunning());
  EXPECT_EQ(w.Start(), ThreadBase::kAlreadyRunning);
  EXPECT_EQ(w.Stop(true, ThreadBase::kInfinite), 1);
  EXPECT_TRUE(w.stopping());
  EXPECT_TRUE(w.HasEnded());
  EXPECT_EQ(w.exitCode(), 5u);

  // A second start resets the stop event and the flag.
  w.started.Reset();
  ASSERT_EQ(w.Start(), kOk);
  ASSERT_TRUE(w.started.Wait(milliseconds(5000)));
  EXPECT_FALSE(w.stopping());
  EXPECT_FALSE(w.stopEvent().IsSet());
  EXPECT_EQ(w.runs.load(), 2);
  EXPECT_EQ(w.Stop(true, 5000), 1);
}

TEST(ThreadBase, StopWithTimeoutReturnsWhileTheBodyStillRuns) {
  Worker w(/*ignoreStop=*/true);
  ASSERT_EQ(w.Start(), kOk);
  ASSERT_TRUE(w.started.Wait(milliseconds(5000)));
  // Stop(false, 0) does not wait. Stop(true, 30) gives up after 30 ms because the body is blocked
  // on release, so both return 0.
  EXPECT_EQ(w.Stop(false, 0), 0);
  EXPECT_EQ(w.Stop(true, 30), 0);
  EXPECT_TRUE(w.IsRunning());
  w.release.Set();
  EXPECT_TRUE(w.endedEvent().Wait(milliseconds(5000)));
  // Once the body has ended, Stop returns 1 even with a zero timeout.
  EXPECT_EQ(w.Stop(true, 0), 1);
}

}  // namespace
}  // namespace zeph
