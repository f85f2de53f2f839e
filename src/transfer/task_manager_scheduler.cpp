// TaskManager, second half: the scheduler thread, the end of a run, task events and shutdown.
#include <algorithm>

#include "core/log_mgr.h"
#include "transfer/task_manager.h"

namespace zeph {

namespace {
constexpr const char* kTag = "TaskManager";
}

// --- scheduler

std::uint32_t TaskManager::Run() {
  for (;;) {
    if (stopEvent().IsSet()) break;
    ReapEnded();
    StartWaiting();

    // Wait for a stop, a wake-up or the end of any run. The pointers keep the events alive.
    std::vector<ExecutorPtr> running;
    std::vector<Event*> waitList{&stopEvent(), &wake_};
    {
      std::lock_guard<std::mutex> guard(familyLock_);
      std::lock_guard<std::mutex> g(executorLock_);
      for (auto& entry : executors_) {
        running.push_back(entry.second);
        waitList.push_back(&entry.second->endedEvent());
      }
    }
    const int signalled = Event::WaitAny(waitList);
    if (signalled == 0 || stopEvent().IsSet()) break;
    if (signalled == 1) wake_.Reset();  // the scan at the top sees what the wake was for
  }
  // Stopped: every run ends; Shutdown or the destructor collects the executors.
  std::lock_guard<std::mutex> guard(executorLock_);
  for (auto& entry : executors_) entry.second->RequestStop(StopReason::kShutdown);
  return 0;
}

void TaskManager::ReapEnded() {
  std::vector<ExecutorPtr> ended;
  {
    std::lock_guard<std::mutex> guard(executorLock_);
    for (auto it = executors_.begin(); it != executors_.end();) {
      if (it->second->HasEnded()) {
        ended.push_back(std::move(it->second));
        it = executors_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ExecutorPtr& executor : ended) executor->Join();  // returned already: no real wait
}

void TaskManager::StartWaiting() {
  std::lock_guard<std::mutex> guard(familyLock_);
  std::lock_guard<std::mutex> g(executorLock_);
  while (executors_.size() < options_.maxRunning) {
    if (stopEvent().IsSet() || shuttingDown_.load()) return;
    TaskFamily* next = nullptr;
    for (auto& [id, family] : families_) {
      if (family->state.load() == FamilyState::kWaiting && removing_.count(id) == 0 &&
          executors_.count(id) == 0) {
        next = family.get();
        break;
      }
    }
    if (next == nullptr) return;
    auto executor = std::make_shared<TaskExecutor>(*this, *next);  // sets it Running
    executors_[next->id()] = executor;
    Status s = executor->Start();
    if (Failed(s)) {
      executors_.erase(next->id());
      LogError(kTag, "family %d: executor did not start: 0x%08X", next->id(), s);
      next->lastError = s;
      next->state = FamilyState::kPaused;
      SaveFamilyNow(*next);
      Report(next, FamilyChange::kChanged, nullptr, TaskEvent::kProgress, 1, kOk);
      return;
    }
  }
}

void TaskManager::EndRun(TaskExecutor& executor) {
  TaskFamily& family = executor.family();
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    const StopReason reason = executor.stopReason();
    if (family.QueueEmpty() && family.currentTask() == nullptr) {
      family.state = FamilyState::kFinished;
    } else if (executor.resumeAfterRun) {
      // The user answered a name conflict while the run was ending.
      family.lastError = kOk;
      family.retryCount = 0;
      family.state = FamilyState::kWaiting;
    } else if (reason == StopReason::kShutdown) {
      // Stopped by the shutdown, not by an error decision (perhaps while retrying): it runs
      // again under the next manager.
      family.lastError = kOk;
      family.retryCount = 0;
      family.state = FamilyState::kWaiting;
    } else {
      // A task event between the pause and the stop clears lastError; the pause still holds.
      if (reason == StopReason::kPause) family.lastError = kAborted;
      family.state = FamilyState::kPaused;
    }
    SaveFamilyNow(family);
    Report(&family, FamilyChange::kChanged, nullptr, TaskEvent::kProgress, 1, kOk);
  }
  wake_.Set();
}

// --- task events

TaskAction TaskManager::OnTaskEvent(Task* task, TaskEvent event, std::int64_t value,
                                    const std::string& text) {
  TaskFamily* family = task ? task->family() : nullptr;
  if (family == nullptr) return TaskAction::kStop;

  // Only real progress ends a series of retries: a task reports Started after each attempt
  // of its first step whether or not the attempt worked.
  if ((event == TaskEvent::kProgress || event == TaskEvent::kFinished) &&
      family->retryCount.load() != 0) {
    LogDebug(kTag, "retry task succeeded");
    family->retryCount = 0;
  }
  family->lastError = kOk;

  switch (event) {
    case TaskEvent::kStarted:
    case TaskEvent::kFinished:
      Report(family, FamilyChange::kChanged, task, event, 1, kOk);
      return TaskAction::kContinue;

    case TaskEvent::kProgress:
      family->AddBytesDone(value);
      family->meter().Add(value);
      (family->kind() == FamilyKind::kDownload ? downloadMeter_ : uploadMeter_).Add(value);
      family->UpdateRunElapsed(FileTimeNow());
      SaveProgress(*family);
      Report(family, FamilyChange::kChanged, task, TaskEvent::kProgress, 1, kOk);
      return TaskAction::kContinue;

    case TaskEvent::kProgressRollback:
      family->SubtractBytesDone(value);
      SaveProgress(*family);
      return TaskAction::kContinue;

    case TaskEvent::kError:
      break;

    default:
      return TaskAction::kStop;
  }

  const Status code = static_cast<Status>(value);
  {
    std::lock_guard<std::mutex> guard(itemLock_);
    lastErrorItem_ = text;
  }
  family->CountError(code);
  const ErrorDecision decision = DecideOnTaskError(*family, code, options_.retry);
  switch (decision.log) {
    case ErrorDecision::Log::kRetrying:
      LogWarn(kTag, "task error [%08X], retrying...", static_cast<unsigned>(code));
      break;
    case ErrorDecision::Log::kGivingUp:
      LogWarn(kTag, "task error [%08X], family %d stopped after %d retries",
              static_cast<unsigned>(code), family->id(), options_.retry.maxRetries);
      break;
    case ErrorDecision::Log::kCancelSkipped:
      LogDebug(kTag, "[canceling] retry task failed, skipped");
      break;
    case ErrorDecision::Log::kNone:
      break;
  }
  if (decision.action == TaskAction::kStop && code == kTaskFileExists) {
    std::lock_guard<std::mutex> guard(conflictLock_);
    conflicts_[family->id()] = ConflictInfo{task->id(), task->kind(), text};
  }
  if (decision.report)
    Report(family, FamilyChange::kChanged, task, TaskEvent::kError, decision.detail, code);
  if (decision.action == TaskAction::kRetry && decision.delay.count() > 0) {
    // Back off on the executor's stop event, so that a pause ends the wait at once.
    TaskExecutor* executor = TaskExecutor::Current();
    if (executor != nullptr && &executor->family() == family)
      executor->stopEvent().Wait(decision.delay);
  }
  return decision.action;
}

// --- shutdown

bool TaskManager::Shutdown(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto left = [&until] {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return std::max(rest, std::chrono::milliseconds(0));
  };
  shuttingDown_ = true;
  ThreadBase::RequestStop();  // the scheduler starts nothing more

  std::vector<ExecutorPtr> running;
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    for (auto& entry : families_) SaveFamilyNow(*entry.second);
    std::lock_guard<std::mutex> g(executorLock_);
    for (auto& entry : executors_) {
      entry.second->RequestStop(StopReason::kShutdown);
      running.push_back(entry.second);
    }
  }
  std::size_t late = 0;
  for (ExecutorPtr& executor : running)
    if (!executor->endedEvent().Wait(left())) ++late;  // each run ends with its final save
  running.clear();

  if (Stop(true, static_cast<std::uint32_t>(left().count())) != 0) Join();
  ReapEnded();
  if (late != 0) {
    LogError(kTag, "shutdown: %zu executor(s) did not stop within %lld ms", late,
             static_cast<long long>(deadline.count()));
    return false;
  }
  return true;
}

}  // namespace zeph
