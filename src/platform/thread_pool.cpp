/*
 * Runs queued std::function tasks on a fixed set of threads that share one deque guarded by mu_.
 * Submit() appends a task and wakes one worker, and each worker pops from the front. Shutdown()
 * sets stopping_, optionally empties the queue and joins the workers unless it is itself running
 * on a worker. join_mu_ keeps the destructor and Shutdown() from joining the same threads at once.
 */
#include "platform/thread_pool.h"

#include <algorithm>

namespace zeph {

ThreadPool::ThreadPool(std::size_t workers) {
  // A request for 0 workers still starts one, so queued tasks always have a thread to run them.
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
    // The recorded ids let IsWorkerThread() see that Shutdown() is running inside a task.
    worker_ids_.push_back(workers_.back().get_id());
  }
}

ThreadPool::~ThreadPool() {
  Shutdown(ShutdownMode::kFinishQueued);
  std::lock_guard<std::mutex> jl(join_mu_);
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

bool ThreadPool::Submit(std::function<void()> task) {
  if (!task) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  // The notify happens after the lock is released, so the woken worker does not block at once on
  // mu_.
  cv_.notify_one();
  return true;
}

std::size_t ThreadPool::Shutdown(ShutdownMode mode) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // The queued tasks are moved out under the lock; workers then find the queue empty and return.
    if (mode == ShutdownMode::kDropQueued) dropped.swap(queue_);
  }
  cv_.notify_all();
  // Destroy discarded tasks (and what they captured) outside the lock.
  const std::size_t count = dropped.size();
  dropped.clear();
  // A worker that joined the pool's threads would wait for itself forever, so it returns after
  // only stopping the pool.
  if (IsWorkerThread()) return count;
  std::lock_guard<std::mutex> jl(join_mu_);
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  return count;
}

bool ThreadPool::IsWorkerThread() const {
  const auto self = std::this_thread::get_id();
  return std::find(worker_ids_.begin(), worker_ids_.end(), self) != worker_ids_.end();
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate guards against spurious wake-ups.
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Under kFinishQueued, workers keep taking tasks after stopping_ is set and exit only once
      // the queue is empty.
      if (queue_.empty()) return;  // stopping and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failing task must not end the worker; its error is its own to report.
    }
  }
}

ThreadPool& ThreadPool::Default() {
  // A function-local static is built on the first call, safely even under concurrent callers. Its
  // destructor runs at normal exit and finishes the queued tasks.
  static ThreadPool pool(4);
  return pool;
}

}  // namespace zeph
