// ThreadPool: a fixed number of worker threads running submitted tasks in
// submission order (first in, first out; with several workers, tasks run
// concurrently).
//
// Threads: Submit() and Shutdown() may be called from any thread, including
// from a task (a task may submit more work). Shutdown() and the destructor
// must not be called from one of the pool's own workers (they join them): a
// Shutdown() from a worker only stops the pool and leaves the joining to the
// destructor; destroying the pool from its own worker is a caller error.
// One mutex guards the queue and the stop flag; it is never held while a task
// runs.
//
// Errors: an exception thrown by a task is caught and dropped; the worker
// goes on with the next task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zeph {

class ThreadPool {
 public:
  enum class ShutdownMode {
    kFinishQueued,  // run every task already queued, then stop
    kDropQueued,    // discard tasks not yet started; running ones finish
  };

  // Starts `workers` threads (at least 1).
  explicit ThreadPool(std::size_t workers);
  // Shutdown(kFinishQueued) and join.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task. Returns false (and drops the task) once Shutdown() began.
  bool Submit(std::function<void()> task);

  // Refuses new tasks, then (per `mode`) runs or discards the queued ones and
  // waits for the workers to end. Returns how many queued tasks were
  // discarded. Safe to call more than once; later calls return 0.
  std::size_t Shutdown(ShutdownMode mode = ShutdownMode::kFinishQueued);

  std::size_t worker_count() const { return workers_.size(); }

  // The process-wide pool with 4 workers (the stand-in for the system thread
  // pool). Created on first use; finishes its queued tasks and joins when the
  // process exits normally, so owners must not leave endless tasks in it.
  static ThreadPool& Default();

 private:
  void WorkerLoop();
  bool IsWorkerThread() const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::thread> workers_;         // written only by ctor / join
  std::vector<std::thread::id> worker_ids_;  // constant after the ctor
  std::mutex join_mu_;                       // serialises joining
};

}  // namespace zeph
