/*
 * Runs one family's tasks on a thread of its own. The constructor marks the family Running and
 * restarts its run clock. Run publishes the executor in a thread-local for Current() and drives
 * RunTasks. It turns an escaping exception into kUnexpected with the current task requeued, then
 * calls TaskManager::EndRun on this same thread.
 */
#include "transfer/task_executor.h"

#include <exception>
#include <string>

#include "core/log_mgr.h"
#include "transfer/task_family.h"
#include "transfer/task_manager.h"

namespace zeph {

namespace {
constexpr const char* kTag = "TaskExecutor";
// Set only while Run is on the executor's own thread; every other thread reads null.
thread_local TaskExecutor* tCurrent = nullptr;

// Family 42 gives the thread name "executor 42".
std::string ThreadName(const TaskFamily& family) {
  std::string name("executor ");
  name.append(std::to_string(family.id()));
  return name;
}
}  // namespace

TaskExecutor::TaskExecutor(TaskManager& manager, TaskFamily& family)
    : ThreadBase(ThreadName(family), static_cast<std::uint32_t>(family.id())),
      manager_(manager),
      family_(family) {
  family_.state = FamilyState::kRunning;
  family_.StartRun(FileTimeNow());
}

TaskExecutor::~TaskExecutor() { StopAndJoin(); }

TaskExecutor* TaskExecutor::Current() { return tCurrent; }

void TaskExecutor::RequestStop(StopReason reason) {
  // A stop event already set means a task stopped the family for an error: that stays the
  // reason (kNone), so that the family waits Paused with its error.
  StopReason none = StopReason::kNone;
  if (!stopEvent().IsSet()) stopReason_.compare_exchange_strong(none, reason);
  ThreadBase::RequestStop();
}

std::uint32_t TaskExecutor::Run() {
  tCurrent = this;
  try {
    RunTasks();
  } catch (const std::exception& e) {
    LogError(kTag, "family %d: task ended by an exception: %s", family_.id(), e.what());
    family_.ReturnCurrent();
    family_.lastError = kUnexpected;
  } catch (...) {
    LogError(kTag, "family %d: task ended by an exception", family_.id());
    family_.ReturnCurrent();
    family_.lastError = kUnexpected;
  }
  // Called while tCurrent still points here, so WaitEnded, reached from this thread, skips this
  // executor instead of waiting on itself.
  manager_.EndRun(*this);
  tCurrent = nullptr;
  return 0;
}

void TaskExecutor::RunTasks() {
  Event& stop = stopEvent();
  while (!family_.QueueEmpty() && !stop.IsSet()) {
    // The total is computed once per family, and only when the head is a file task. Queued tasks
    // whose SourceBytes are 10 and 5 give expectedBytes 15. SetExpectedBytesOnce returns false
    // when another call set it first, and then nothing is saved.
    if (!family_.expectedBytes()) {
      bool headIsFile = false;
      bool first = true;
      std::int64_t total = 0;
      family_.ForEachQueued([&](Task& task) {
        if (first) headIsFile = task.kind() == TaskKind::kFileTask;
        first = false;
        total += task.SourceBytes();
      });
      if (headIsFile && family_.SetExpectedBytesOnce(total)) manager_.SaveFamilyNow(family_);
    }

    Task* task = family_.TakeHead();
    if (task == nullptr) break;
    const std::int32_t done =
        family_.canceling.load() != 0 ? task->Cancel(stop) : task->Execute(stop);
    // Finish runs after both Execute and Cancel, whatever they return.
    task->Finish(stop);
    // Nonzero means the task is done and has deleted its own record; only the in-memory object is
    // destroyed here.
    if (done != 0) {
      family_.DropCurrent();
      continue;
    }
    family_.ReturnCurrent();
    if (!stop.IsSet()) {
      // A task that neither finished nor was stopped would be run again at once, for ever.
      LogWarn(kTag, "family %d: task returned without finishing or stopping; run ended",
              family_.id());
      stop.Set();
    }
  }
}

}  // namespace zeph
