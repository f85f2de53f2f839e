/*
 * Registers families by id, tracks the executors that run them, and applies the user's pause,
 * resume, cancel, remove and name-conflict decisions. Public operations take familyLock_ and call
 * the ...Locked helpers under it. conflictLock_, saveLock_, executorLock_ and listenerLock_ are
 * then taken briefly beneath it. Waiting for an executor to end is done after familyLock_ is
 * released, since the executor's EndRun needs that lock. State changes are written through the
 * task store and reported to the listeners, and wake_ is set after changes that can make a family
 * runnable.
 */
#include "transfer/task_manager.h"

#include <algorithm>
#include <utility>

#include "core/log_mgr.h"
#include "security/encrypt_password.h"

namespace zeph {

namespace {
constexpr const char* kTag = "TaskManager";

// Zeroes the characters through a volatile pointer before clearing, so the password text does not
// stay in the string's buffer.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}
}  // namespace

TaskManager::TaskManager(TaskStore& store, TaskManagerOptions options)
    : ThreadBase("TaskManager"), store_(store), options_(std::move(options)) {}

TaskManager::~TaskManager() {
  // Shutdown is skipped when it has already begun; StopAndJoin then ends the manager's own thread.
  if (!shuttingDown_.load()) Shutdown(options_.shutdownDeadline);
  StopAndJoin();
  std::map<std::int32_t, ExecutorPtr> left;
  {
    std::lock_guard<std::mutex> guard(executorLock_);
    // Executors are swapped out under the lock and joined after it is released. Families are
    // cleared only once every executor thread has ended, since each executor refers to its family.
    left.swap(executors_);
  }
  for (auto& [id, executor] : left) {
    if (!executor->HasEnded())
      LogError(kTag, "waiting for the executor of family %d, which ignores its stop event", id);
    executor->Join();  // its family may not be freed while the thread runs
  }
  left.clear();
  std::lock_guard<std::mutex> guard(familyLock_);
  families_.clear();
}

// --- listeners

void TaskManager::AddListener(TaskFamilyEventListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> guard(listenerLock_);
  // A listener already registered is not added again, so it is called once per report.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void TaskManager::RemoveListener(TaskFamilyEventListener* listener) {
  std::lock_guard<std::mutex> guard(listenerLock_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                   listeners_.end());
}

void TaskManager::Report(TaskFamily* family, FamilyChange change, Task* task, TaskEvent event,
                         std::int32_t detail, Status code) {
  // Callers often hold familyLock_ as well, so a listener must not call back into the manager.
  std::lock_guard<std::mutex> guard(listenerLock_);
  for (TaskFamilyEventListener* listener : listeners_)
    listener->OnTaskFamilyEvent(family, change, task, event, detail, code);
}

// --- creating and registering

void TaskManager::SetUploadEncryption(std::function<bool()> encryptUploads,
                                      EncryptPasswordChooser* chooser) {
  std::lock_guard<std::mutex> guard(familyLock_);
  encryptUploads_ = std::move(encryptUploads);
  chooser_ = chooser;
}

std::unique_ptr<TaskFamily> TaskManager::CreateFamily(std::int32_t id, DataStore* source,
                                                      std::string sourcePath,
                                                      DataStore* destination,
                                                      std::string destinationPath,
                                                      ObjectInfo* item, FamilyKind kind) {
  // The family owns neither store; the caller must keep both alive.
  auto family = std::make_unique<TaskFamily>(id, kind, source, false, std::move(sourcePath),
                                             destination, false, std::move(destinationPath));
  family->createdTime = FileTimeNow();
  if (kind == FamilyKind::kBackup) family->overwritePolicy = OverwritePolicy::kOverwriteAll;
  if (kind != FamilyKind::kUpload) return family;

  // Copied under familyLock_ so a concurrent SetUploadEncryption cannot change them mid-call.
  std::function<bool()> encryptUploads;
  EncryptPasswordChooser* chooser = nullptr;
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    encryptUploads = encryptUploads_;
    chooser = chooser_;
  }
  // No callback, or a callback returning false, means the upload is not encrypted.
  if (!encryptUploads || !encryptUploads()) return family;
  // The chooser may ask the user: no lock is held here.
  std::optional<std::string> password = chooser ? chooser->Choose() : std::nullopt;
  if (!password) {
    LogInfo(kTag, "encrypted upload refused: no password");
    // A null family means the upload is refused; nothing is registered.
    return nullptr;
  }
  family->SetPassword(*password);
  Wipe(*password);
  // Only an object of type kItem is marked encrypted.
  if (item != nullptr && item->type() == ObjectType::kItem)
    static_cast<ItemInfo*>(item)->encryption = EncryptionMark::kEncrypted;
  return family;
}

void TaskManager::RaiseCounter(std::atomic<std::int32_t>& counter, std::int32_t atLeast) {
  // compare_exchange_weak reloads now on failure, so the loop ends once the counter is at least
  // atLeast: 5 raised to 8 becomes 8, while 9 stays 9.
  std::int32_t now = counter.load();
  while (now < atLeast && !counter.compare_exchange_weak(now, atLeast)) {
  }
}

Status TaskManager::AddFamily(std::unique_ptr<TaskFamily> family, bool restored) {
  if (!family) return kInvalidArg;
  std::lock_guard<std::mutex> guard(familyLock_);
  if (shuttingDown_.load()) return kAborted;
  const std::int32_t id = family->id();
  if (families_.count(id) != 0) {
    LogWarn(kTag, "family %d is registered already", id);
    return kInvalidArg;
  }
  // No executor exists for a family being registered, so a stored Running state becomes Waiting
  // and the family can be started again.
  if (family->state.load() == FamilyState::kRunning) family->state = FamilyState::kWaiting;
  TaskFamily* f = family.get();
  families_.emplace(id, std::move(family));
  // A new family is written together with all its queued tasks; a restored one came from the store
  // and is not written back. Save failures are only logged.
  if (!restored) {
    SaveFamilyNow(*f);
    f->ForEachQueued([this](Task& task) {
      Status s = store_.SaveTask(task);
      if (Failed(s)) LogWarn(kTag, "saving task %d failed: 0x%08X", task.id(), s);
    });
  }
  Report(f, FamilyChange::kAdded, nullptr, TaskEvent::kProgress, 1, kOk);
  wake_.Set();
  if (restored) {
    // A restored family with id 7 raises familyCounter_ to at least 8, so NextFamilyId returns 9
    // or more and never reuses a restored id. Task ids are raised the same way from the largest
    // queued task id.
    RaiseCounter(familyCounter_, id + 1);
    std::int32_t maxTask = 0;
    f->ForEachQueued([&maxTask](Task& task) { maxTask = std::max(maxTask, task.id()); });
    RaiseCounter(taskCounter_, maxTask + 1);
  }
  return kOk;
}

Status TaskManager::LoadFromStore(TaskStoreRestorer& restorer) {
  TaskFamilyMap loaded;
  Status s = store_.Load(restorer, loaded);
  // Every loaded family is offered to AddFamily even when Load failed. The status returned is
  // Load's failure, otherwise the first AddFamily failure.
  for (auto& [id, family] : loaded) {
    Status added = AddFamily(std::move(family), true);
    if (Failed(added) && Succeeded(s)) s = added;
  }
  return s;
}

std::int32_t TaskManager::NextFamilyId() { return ++familyCounter_; }
std::int32_t TaskManager::NextTaskId() { return ++taskCounter_; }

// --- looking

TaskFamily* TaskManager::FindFamily(std::int32_t id) {
  std::lock_guard<std::mutex> guard(familyLock_);
  auto it = families_.find(id);
  return it == families_.end() ? nullptr : it->second.get();
}

bool TaskManager::HasSameFamily(const TaskFamily& family) {
  std::lock_guard<std::mutex> guard(familyLock_);
  for (const auto& [id, f] : families_) {
    // A family never matches itself, and Finished families do not count; a match needs both paths
    // equal.
    if (f.get() == &family || f->state.load() == FamilyState::kFinished) continue;
    if (f->sourcePath() == family.sourcePath() &&
        f->destinationPath() == family.destinationPath())
      return true;
  }
  return false;
}

std::vector<std::int32_t> TaskManager::FamilyIds() {
  std::lock_guard<std::mutex> guard(familyLock_);
  std::vector<std::int32_t> ids;
  for (const auto& entry : families_) ids.push_back(entry.first);
  return ids;
}

std::vector<std::int32_t> TaskManager::FamilyIdsOfKind(FamilyKind kind) {
  std::lock_guard<std::mutex> guard(familyLock_);
  std::vector<std::int32_t> ids;
  for (const auto& [id, f] : families_)
    if (f->kind() == kind) ids.push_back(id);
  return ids;
}

FamilySummaryCounts TaskManager::FamilySummary() {
  std::lock_guard<std::mutex> guard(familyLock_);
  FamilySummaryCounts counts;
  for (const auto& entry : families_) {
    switch (entry.second->state.load()) {
      case FamilyState::kWaiting: ++counts.waiting; break;
      case FamilyState::kPaused: ++counts.paused; break;
      case FamilyState::kRunning: ++counts.running; break;
      case FamilyState::kFinished: ++counts.finished; break;
    }
  }
  return counts;
}

void TaskManager::ForEachFamily(const std::function<void(TaskFamily&)>& fn) {
  std::lock_guard<std::mutex> guard(familyLock_);
  for (auto& entry : families_) fn(*entry.second);
}

std::string TaskManager::lastErrorItem() {
  std::lock_guard<std::mutex> guard(itemLock_);
  return lastErrorItem_;
}

std::size_t TaskManager::RunningExecutors() {
  std::lock_guard<std::mutex> guard(executorLock_);
  return executors_.size();
}

// --- saving

void TaskManager::SaveFamilyNow(TaskFamily& family) {
  // The save time is recorded only when throttling is on, so SaveProgress has a time to compare
  // against.
  if (options_.progressSaveInterval.count() > 0) {
    std::lock_guard<std::mutex> guard(saveLock_);
    lastSave_[family.id()] = RateMeter::NowMs();
  }
  Status s = store_.SaveFamily(family);
  if (Failed(s)) LogWarn(kTag, "saving family %d failed: 0x%08X", family.id(), s);
}

void TaskManager::SaveProgress(TaskFamily& family) {
  if (options_.progressSaveInterval.count() > 0) {
    const std::uint64_t now = RateMeter::NowMs();
    std::lock_guard<std::mutex> guard(saveLock_);
    std::uint64_t& last = lastSave_[family.id()];
    // With an interval of 5000 ms, a save at 10000 makes a progress call at 12000 return without
    // writing, and a call at 15000 writes again. A last time of 0 means never saved, so the first
    // call always writes.
    if (last != 0 && now - last < static_cast<std::uint64_t>(options_.progressSaveInterval.count()))
      return;  // written by the next save, the end of the run or shutdown
  }
  SaveFamilyNow(family);
}

// --- family operations

TaskManager::ExecutorPtr TaskManager::ExecutorOf(std::int32_t id) {
  std::lock_guard<std::mutex> guard(executorLock_);
  auto it = executors_.find(id);
  return it == executors_.end() ? nullptr : it->second;
}

void TaskManager::WaitEnded(const std::vector<ExecutorPtr>& executors) {
  TaskExecutor* self = TaskExecutor::Current();
  for (const ExecutorPtr& executor : executors)
    if (executor.get() != self) executor->endedEvent().Wait();
}

std::int32_t TaskManager::PauseLocked(std::int32_t id, std::vector<ExecutorPtr>& toWait) {
  auto it = families_.find(id);
  if (it == families_.end()) return 0;
  TaskFamily& family = *it->second;
  switch (family.state.load()) {
    case FamilyState::kRunning: {
      // kAborted marks a user pause; ResumeAll without includeAllPaused leaves such families
      // alone.
      family.lastError = kAborted;
      ExecutorPtr executor = ExecutorOf(id);
      if (executor) {
        // For a Running family, the state change, save and report happen in EndRun when its thread
        // ends; the caller waits after releasing familyLock_.
        executor->resumeAfterRun = false;
        executor->RequestStop(StopReason::kPause);
        toWait.push_back(std::move(executor));
        return 1;
      }
      [[fallthrough]];  // (not reached: a Running family always has its executor)
    }
    case FamilyState::kWaiting:
    case FamilyState::kPaused:
      // A family already Paused is saved and reported again, now with lastError kAborted.
      family.lastError = kAborted;
      family.state = FamilyState::kPaused;
      SaveFamilyNow(family);
      Report(&family, FamilyChange::kChanged, nullptr, TaskEvent::kProgress, 1, kOk);
      return 1;
    case FamilyState::kFinished:
      // A Finished family cannot be paused and counts as a failure.
      break;
  }
  return 0;
}

std::int32_t TaskManager::ResumeLocked(std::int32_t id, bool wake) {
  // A family being removed, or any family once shutdown has begun, is never resumed.
  if (shuttingDown_.load() || removing_.count(id) != 0) return 0;
  auto it = families_.find(id);
  if (it == families_.end() || it->second->state.load() != FamilyState::kPaused) return 0;
  TaskFamily& family = *it->second;
  // Resuming clears the error, the retry count and any pending conflict record, so the family
  // starts fresh.
  family.lastError = kOk;
  family.retryCount = 0;
  family.state = FamilyState::kWaiting;
  {
    std::lock_guard<std::mutex> guard(conflictLock_);
    conflicts_.erase(id);
  }
  SaveFamilyNow(family);
  Report(&family, FamilyChange::kChanged, nullptr, TaskEvent::kProgress, 1, kOk);
  if (wake) wake_.Set();
  return 1;
}

std::int32_t TaskManager::CancelLocked(std::int32_t id) {
  if (shuttingDown_.load() || removing_.count(id) != 0) return 0;
  auto it = families_.find(id);
  if (it == families_.end()) return 0;
  TaskFamily& family = *it->second;
  // Only a Paused family not already canceling can be canceled. It turns Waiting with canceling
  // set, so its executor calls Cancel instead of Execute on each task.
  if (family.state.load() != FamilyState::kPaused || family.canceling.load() != 0) return 0;
  family.state = FamilyState::kWaiting;
  family.canceling = 1;
  family.retryCount = 0;
  SaveFamilyNow(family);
  Report(&family, FamilyChange::kChanged, nullptr, TaskEvent::kProgress, 1, kOk);
  wake_.Set();
  return 1;
}

std::int32_t TaskManager::PauseFamily(std::int32_t id) {
  return PauseFamilies(std::vector<std::int32_t>{id});
}

std::int32_t TaskManager::PauseFamilies(const std::vector<std::int32_t>& ids) {
  std::int32_t all = 1;
  std::vector<ExecutorPtr> toWait;
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    std::vector<std::int32_t> rest;
    // Waiting families are paused in a first pass and the others in a second, all under one hold
    // of familyLock_. The result is 1 only when every id was paused or asked to stop.
    for (std::int32_t id : ids) {
      auto it = families_.find(id);
      if (it != families_.end() && it->second->state.load() == FamilyState::kWaiting) {
        if (PauseLocked(id, toWait) == 0) all = 0;
      } else {
        rest.push_back(id);
      }
    }
    for (std::int32_t id : rest)
      if (PauseLocked(id, toWait) == 0) all = 0;
  }
  // Done after the lock is released, since each stopping executor needs familyLock_ in EndRun.
  WaitEnded(toWait);
  return all;
}

std::int32_t TaskManager::PauseAll() { return PauseFamilies(FamilyIds()); }

std::int32_t TaskManager::ResumeFamily(std::int32_t id, bool wake) {
  std::lock_guard<std::mutex> guard(familyLock_);
  return ResumeLocked(id, wake);
}

std::int32_t TaskManager::ResumeFamilies(const std::vector<std::int32_t>& ids) {
  std::int32_t all = 1;
  std::lock_guard<std::mutex> guard(familyLock_);
  for (std::int32_t id : ids)
    if (ResumeLocked(id, false) == 0) all = 0;
  wake_.Set();
  return all;
}

std::size_t TaskManager::ResumeAll(bool includeAllPaused) {
  std::size_t resumed = 0;
  std::lock_guard<std::mutex> guard(familyLock_);
  for (auto& [id, family] : families_) {
    if (family->state.load() != FamilyState::kPaused) continue;
    const Status why = family->lastError.load();
    // Unless includeAllPaused is set, families paused by the user (kAborted) or stopped for
    // kFileNotFound or kTaskTooLarge stay Paused. The count returned covers only families actually
    // resumed.
    if (!includeAllPaused && (why == kAborted || why == kFileNotFound || why == kTaskTooLarge))
      continue;
    resumed += static_cast<std::size_t>(ResumeLocked(id, false));
  }
  wake_.Set();
  return resumed;
}

std::int32_t TaskManager::CancelFamily(std::int32_t id) {
  std::lock_guard<std::mutex> guard(familyLock_);
  return CancelLocked(id);
}

std::int32_t TaskManager::CancelFamilies(const std::vector<std::int32_t>& ids) {
  std::int32_t all = 1;
  std::lock_guard<std::mutex> guard(familyLock_);
  for (std::int32_t id : ids)
    if (CancelLocked(id) == 0) all = 0;
  return all;
}

std::int32_t TaskManager::RemoveFamily(std::int32_t id, bool deleteStored) {
  ExecutorPtr running;
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    auto it = families_.find(id);
    if (it == families_.end() || removing_.count(id) != 0) return 0;
    const FamilyState state = it->second->state.load();
    // Deleting the stored family is allowed only for Waiting or Finished families; Paused or
    // Running ones return 0.
    if (deleteStored && state != FamilyState::kWaiting && state != FamilyState::kFinished)
      return 0;
    if (state == FamilyState::kRunning) {
      running = ExecutorOf(id);
      if (running) {
        removing_.insert(id);  // nothing starts or resumes it meanwhile
        running->resumeAfterRun = false;
        running->RequestStop(StopReason::kRemove);
      }
    }
  }
  // The wait happens outside the lock. Until the second lock below, removing_ makes ResumeLocked,
  // CancelLocked and another RemoveFamily refuse this id.
  if (running) WaitEnded({running});

  std::unique_ptr<TaskFamily> removed;
  {
    std::lock_guard<std::mutex> guard(familyLock_);
    removing_.erase(id);
    auto it = families_.find(id);
    // The family may have gone while the lock was free; that counts as not removed.
    if (it == families_.end()) return 0;
    removed = std::move(it->second);
    families_.erase(it);
    // Reported before the stored record is deleted; the family object is still alive in removed.
    Report(removed.get(), FamilyChange::kRemoved, nullptr, TaskEvent::kProgress, 1, kOk);
    if (deleteStored) {
      Status s = store_.DeleteFamily(id);
      if (Failed(s)) LogWarn(kTag, "deleting family %d failed: 0x%08X", id, s);
    }
    {
      std::lock_guard<std::mutex> g(conflictLock_);
      conflicts_.erase(id);
    }
    {
      std::lock_guard<std::mutex> g(saveLock_);
      lastSave_.erase(id);
    }
    wake_.Set();
  }
  return 1;  // `removed` (tasks, owned stores) is destroyed outside the lock
}

std::int32_t TaskManager::RemoveFamilies(const std::vector<std::int32_t>& ids,
                                         bool deleteStored) {
  std::int32_t all = 1;
  for (std::int32_t id : ids)
    if (RemoveFamily(id, deleteStored) == 0) all = 0;
  return all;
}

std::int32_t TaskManager::RemoveAll(bool deleteStored) {
  return RemoveFamilies(FamilyIds(), deleteStored);
}

std::size_t TaskManager::ClearCompleted() {
  std::vector<std::int32_t> finished;
  ForEachFamily([&finished](TaskFamily& f) {
    if (f.state.load() == FamilyState::kFinished) finished.push_back(f.id());
  });
  std::size_t removed = 0;
  // Each Finished family is removed and its stored record deleted. The ids are gathered first so
  // that RemoveFamily can take familyLock_ itself.
  for (std::int32_t id : finished) removed += static_cast<std::size_t>(RemoveFamily(id, true));
  return removed;
}

// --- name-conflict decisions

bool TaskManager::AwaitingDecision(std::int32_t id) { return PendingConflict(id).has_value(); }

std::optional<ConflictInfo> TaskManager::PendingConflict(std::int32_t id) {
  // familyLock_ then conflictLock_, the same order used by ResolveLocked and
  // AwaitingDecisionLocked.
  std::lock_guard<std::mutex> guard(familyLock_);
  auto it = families_.find(id);
  if (it == families_.end()) return std::nullopt;
  TaskFamily& family = *it->second;
  {
    std::lock_guard<std::mutex> g(conflictLock_);
    auto c = conflicts_.find(id);
    if (c != conflicts_.end()) return c->second;
  }
  // After a restart only the stored lastError tells; the task is the head of the queue.
  if (family.state.load() != FamilyState::kPaused || family.lastError.load() != kTaskFileExists)
    return std::nullopt;
  ConflictInfo info;
  bool first = true;
  // Built from the head task only; an empty queue gives no conflict.
  family.ForEachQueued([&](Task& task) {
    if (!first) return;
    first = false;
    info.taskId = task.id();
    info.taskKind = task.kind();
  });
  if (first) return std::nullopt;
  return info;
}

bool TaskManager::ResolveLocked(TaskFamily& family) {
  const std::int32_t id = family.id();
  bool pending;
  {
    std::lock_guard<std::mutex> g(conflictLock_);
    pending = conflicts_.erase(id) != 0;
  }
  const FamilyState state = family.state.load();
  // For a Running family nothing happens without a recorded conflict. With one, the decision waits
  // for the end of the current run.
  if (state == FamilyState::kRunning) {
    if (!pending) return false;
    ExecutorPtr executor = ExecutorOf(id);
    if (!executor) return false;
    executor->resumeAfterRun = true;  // EndRun puts it back to Waiting
    return true;
  }
  // Otherwise a recorded conflict, or a restored Paused family whose lastError is kTaskFileExists,
  // resumes the family; ResumeLocked still refuses any family that is not Paused.
  if (!pending && !(state == FamilyState::kPaused && family.lastError.load() == kTaskFileExists))
    return false;
  return ResumeLocked(id, true) != 0;
}

std::int32_t TaskManager::ResolveConflict(std::int32_t id, OverwritePolicy policy) {
  // Only the four decision values are accepted: kAsk and kSkipAfterError return 0.
  if (policy != OverwritePolicy::kOverwriteOnce && policy != OverwritePolicy::kOverwriteAll &&
      policy != OverwritePolicy::kSkipOnce && policy != OverwritePolicy::kSkipAll)
    return 0;
  std::lock_guard<std::mutex> guard(familyLock_);
  auto it = families_.find(id);
  if (it == families_.end() || shuttingDown_.load()) return 0;
  if (!AwaitingDecisionLocked(*it->second)) return 0;
  // The policy is stored before resolving, so the executor finds it when the family runs again.
  it->second->overwritePolicy = policy;
  return ResolveLocked(*it->second) ? 1 : 0;
}

std::int32_t TaskManager::ResolveFolderConflict(std::int32_t id, FolderOverwritePolicy policy) {
  if (policy != FolderOverwritePolicy::kMergeOnce && policy != FolderOverwritePolicy::kMergeAll)
    return 0;
  std::lock_guard<std::mutex> guard(familyLock_);
  auto it = families_.find(id);
  if (it == families_.end() || shuttingDown_.load()) return 0;
  if (!AwaitingDecisionLocked(*it->second)) return 0;
  it->second->folderOverwritePolicy = policy;
  return ResolveLocked(*it->second) ? 1 : 0;
}

bool TaskManager::AwaitingDecisionLocked(TaskFamily& family) {
  {
    std::lock_guard<std::mutex> g(conflictLock_);
    if (conflicts_.count(family.id()) != 0) return true;
  }
  // Without a conflict record, only a Paused family stopped with kTaskFileExists awaits a
  // decision, as after a restart.
  return family.state.load() == FamilyState::kPaused &&
         family.lastError.load() == kTaskFileExists;
}

}  // namespace zeph
