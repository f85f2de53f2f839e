// TaskExecutor: the thread that runs one family's tasks, one at a time, head of the queue
// first, until the queue is empty or its stop event is set.
//
// For each task: when the family has no expectedBytes yet and the head is a file task, the
// sizes of all queued tasks become expectedBytes (saved once); the head becomes the family's
// current task; Execute (Cancel when the family is canceling), then always Finish; a result
// of 0 puts the task back at the head, nonzero drops it (the task deleted its record). A task
// that returns 0 without the stop event being set is treated as a stop request (it would
// otherwise spin). At the end of the run the executor, still on its thread, hands the family
// back to the manager (TaskManager::EndRun: Paused / Finished / Waiting, saved, reported) and
// only then lets the thread end.
//
// Ownership: made and owned by the TaskManager (shared, so that a pause can wait on it
// without a lock); the family it runs is owned by the manager and outlives the run.
//
// Threads: Run() is the executor thread. RequestStop(reason) is safe from any thread; the
// first reason given wins, and none is kept once a task has set the stop event itself. resumeAfterRun is set under the manager's family lock and read by
// EndRun under the same lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "transfer/thread_base.h"

namespace zeph {

class TaskFamily;
class TaskManager;

// Why an executor was asked to stop.
enum class StopReason : std::int32_t {
  kNone = 0,    // not asked (it ended on its own, or a task chose Stop)
  kPause = 1,   // the user paused the family
  kRemove = 2,  // the family is being removed
  kShutdown = 3,
};

class TaskExecutor : public ThreadBase {
 public:
  // Sets the family Running with a new run (runStartTime now, runElapsed 0). Call under the
  // manager's family lock.
  TaskExecutor(TaskManager& manager, TaskFamily& family);
  ~TaskExecutor() override;

  TaskFamily& family() const { return family_; }
  void RequestStop(StopReason reason);
  StopReason stopReason() const { return stopReason_.load(); }

  // The executor whose thread is calling, or null on any other thread.
  static TaskExecutor* Current();

  bool resumeAfterRun = false;  // guarded by the manager's family lock

 protected:
  std::uint32_t Run() override;

 private:
  void RunTasks();

  TaskManager& manager_;
  TaskFamily& family_;
  std::atomic<StopReason> stopReason_{StopReason::kNone};
};

}  // namespace zeph
