// ThreadBase: a worker thread of the transfer engine (the task manager's scheduler, each task
// executor, the backup service) with a manual-reset stop event that the body polls.
//
// Lifecycle: Start() runs Run() on a new std::thread. Stop(wait, timeout) sets the stop event
// and the stopping flag and optionally waits for the body to return. Join() reclaims the
// finished thread. A derived class MUST stop and join its thread in its own destructor
// (StopAndJoin) before its members go away; the base destructor only does the same as a last
// resort, when the derived part is already gone.
//
// Threads and locks: Start, Join and the destructor are called by the owner (one thread at a
// time). RequestStop, Stop, IsRunning, HasEnded and the events may be used from any thread.
// One private mutex guards the std::thread object; it is never held while waiting for the
// thread (Join waits first on the ended event, then joins a thread that has returned).
// Run() never throws out of the thread: an escaping exception is logged and ends the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/status.h"

namespace zeph {

class ThreadBase {
 public:
  // Start() on a thread that still runs.
  static constexpr Status kAlreadyRunning = 22;
  // The time-out of Stop() that means "without limit".
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  explicit ThreadBase(std::string name = {}, std::uint32_t param = 0);
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  // Starts the thread. kAlreadyRunning when a started thread has not returned yet; otherwise
  // joins the old thread, resets the stop event and the ended event, clears the stopping flag
  // and starts Run() on a new thread: kOk, or the system error of the thread creation.
  Status Start();
  // kFalse (1) when no thread was ever started. Otherwise sets the stop event and the stopping
  // flag; with `wait`, waits up to `timeoutMs` (kInfinite: no limit) for Run() to return.
  // Returns 1 when the body has returned, 0 when it still runs. Never joins; called from the
  // thread itself it does not wait.
  std::int32_t Stop(bool wait, std::uint32_t timeoutMs);
  // Sets the stop event and the stopping flag; does not wait.
  void RequestStop();
  // Waits without limit for Run() to return and reclaims the thread. No-op when not started;
  // must not be called from the thread itself.
  void Join();
  // RequestStop + Join.
  void StopAndJoin();

  // True between Start() and the return of Run().
  bool IsRunning() const;
  // Set (manual reset) when Run() has returned; reset by Start().
  Event& endedEvent() { return ended_; }
  bool HasEnded() const { return ended_.IsSet(); }
  Event& stopEvent() { return stop_; }
  bool stopping() const { return stopping_.load() != 0; }

  const std::string& name() const { return name_; }
  std::uint32_t param() const { return param_; }
  std::thread::id threadId() const;
  std::uint32_t exitCode() const { return exitCode_.load(); }

 protected:
  // The thread body; its result becomes exitCode().
  virtual std::uint32_t Run() = 0;

 private:
  void ThreadProc();

  const std::string name_;
  const std::uint32_t param_;
  Event stop_{Event::ResetMode::kManual};
  Event ended_{Event::ResetMode::kManual};
  std::atomic<std::int32_t> stopping_{0};
  std::atomic<bool> started_{false};
  std::atomic<std::uint32_t> exitCode_{0};
  mutable std::mutex threadLock_;
  std::thread thread_;  // guarded by threadLock_
};

}  // namespace zeph
