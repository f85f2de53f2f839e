/*
 * Checks ThreadPool's handling of its queue. Every submitted task runs even when some throw, and a
 * task may submit more work from a worker. Shutdown in drop mode returns the number of discarded
 * tasks without running them, and a second Shutdown is harmless. The destructor drains the queue,
 * and the shared Default pool has four workers.
 */
#include "platform/thread_pool.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zeph {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsAllTasksAndSurvivesThrowingOnes) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.worker_count(), 3u);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(pool.Submit([&ran, i] {
        // Every tenth task throws, so of 200 tasks 20 fail and 180 increment ran. The workers must
        // keep going after each exception.
        if (i % 10 == 0) throw std::runtime_error("task failure");
        ++ran;
      }));
    }
    EXPECT_EQ(pool.Shutdown(), 0u);  // finishes the queue
    EXPECT_EQ(ran.load(), 180);
    // After Shutdown the pool refuses new work, and Submit reports this by returning false.
    EXPECT_FALSE(pool.Submit([] {}));
  }
}

TEST(ThreadPool, TasksMaySubmitMoreWork) {
  ThreadPool pool(2);
  Event done;
  ASSERT_TRUE(pool.Submit([&] { pool.Submit([&] { done.Set(); }); }));
  EXPECT_TRUE(done.Wait(10s));
}

TEST(ThreadPool, ShutdownWithWorkQueuedDoesNotHang) {
  Event gate, started;
  std::atomic<int> ran{0};
  ThreadPool pool(1);
  ASSERT_TRUE(pool.Submit([&] {
    started.Set();
    gate.Wait(10s);
  }));
  ASSERT_TRUE(started.Wait(10s));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
  // Shut down while the worker is still blocked, then release it.
  std::size_t dropped = 0;
  std::thread stopper([&] { dropped = pool.Shutdown(ThreadPool::ShutdownMode::kDropQueued); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.Submit([] {}) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  gate.Set();
  stopper.join();
  EXPECT_GE(dropped, 50u);  // plus any probe that got in before the stop
  // None of the 50 tasks ran, because they were dropped while the only worker was still blocked on
  // the gate.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(pool.Shutdown(), 0u);  // second call is harmless
}

TEST(ThreadPool, DestructorFinishesQueuedWork) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 100; ++i) pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPool, DefaultHasFourWorkers) {
  EXPECT_EQ(ThreadPool::Default().worker_count(), 4u);
  Event done;
  ASSERT_TRUE(ThreadPool::Default().Submit([&] { done.Set(); }));
  EXPECT_TRUE(done.Wait(10s));
}

}  // namespace
}  // namespace zeph
