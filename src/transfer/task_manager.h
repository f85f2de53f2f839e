// TaskManager: the single owner of the signed-in account's transfer families. It registers
// families (new ones and those restored from the task store), runs up to four at once, each on
// its own TaskExecutor thread, receives every task event (TaskHost), decides what happens
// after an error (retry_policy.h), saves every change through the task store and tells its
// listeners. It offers the operations behind a transfer list: pause, resume, cancel, remove,
// for one family or many, and the answer to a name conflict.
//
// Typical use (a front end: the desktop window or the `zeph` command):
//   BinaryFileTaskStore store(folder);
//   TaskManager manager(store);
//   manager.AddListener(&myListener);           // before Start, or any time
//   manager.SetUploadEncryption(settingOn, &chooser);
//   manager.LoadFromStore(restorer);            // stored families, as they were left
//   manager.Start();                            // the scheduler thread
//   auto family = manager.CreateFamily(manager.NextFamilyId(), local, "/home/u/a.txt",
//                                      remote, "/My Disk/", &item, FamilyKind::kUpload);
//   family->PushBack(std::make_unique<FileTask>(manager.NextTaskId(), family.get(), ...));
//   manager.AddFamily(std::move(family), false);  // saved, reported, woken: it runs
//   ...
//   manager.Shutdown(std::chrono::seconds(10));  // at logout / exit; then destroy
//
// Asking the user (a name conflict). A task that finds its target existing reports Error
// 0x80070050. When the family's overwritePolicy does not decide (Ask, OverwriteOnce,
// SkipAfterError) the listeners receive (kChanged, task, kError, detail kStop, 0x80070050),
// the family's run ends and it waits Paused with lastError 0x80070050: "waiting for a
// decision" (AwaitingDecision / PendingConflict tell which task and item). The front end asks
// the user on its own thread and answers with ResolveConflict(id, OverwriteOnce | OverwriteAll
// | SkipOnce | SkipAll) — for a folder, ResolveFolderConflict(id, MergeOnce | MergeAll), or
// ResolveConflict(id, SkipOnce) to leave the folder out — which sets the policy and resumes
// the family. An answer that arrives before the run has ended is kept and the family goes
// back to Waiting as soon as it ends. A plain ResumeFamily asks again.
//
// Shutdown: Shutdown(deadline) stops the scheduler, asks every executor to stop and waits for
// them at most until the deadline, without holding a lock. Every family is saved. A family
// that was Running or Waiting is saved (and left) Waiting, so that the next manager over the
// same store runs it again; Paused and Finished families stay so. The manager starts nothing
// afterwards. Shutdown returns false when an executor did not end in time (a task that
// ignores its stop event); the destructor then waits for it without limit, because its
// family may not be freed while a thread uses it.
//
// Threads:
// - Family operations, registration, listeners, CreateFamily: any thread but an executor's
//   or a listener callback (usually the user-interface thread). PauseFamily(ies) and
//   RemoveFamily of a Running family wait (without any lock) until its executor has ended.
// - The scheduler thread (Run) starts executors and collects the ended ones.
// - OnTaskEvent runs on executor threads and takes no manager lock but the listener lock.
// - The executor's end of run (EndRun) runs on the executor thread under the family lock.
//
// Locks and their order: familyLock_ (families_, removing_, every state change of a family,
// resumeAfterRun of executors) before executorLock_ (executors_); listenerLock_ (listeners_)
// is taken inside either or alone and calls the listeners; conflictLock_ (conflicts_),
// saveLock_ (lastSave_) and itemLock_ (lastErrorItem_) are leaves taken alone or inside the
// others. Each family's own locks (task queue, progress, tally, notes) are taken inside any of
// these for a few instructions and never the other way round. No lock is held while waiting
// for another thread; store writes happen under the family lock as a family's state changes.
//
// Listener contract: see task_family_event_listener.h; a callback must not call the manager.
// Family pointers given to listeners and returned by FindFamily stay valid until the family
// is removed (the kRemoved report) or the manager is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/object_info.h"
#include "transfer/rate_meter.h"
#include "transfer/retry_policy.h"
#include "transfer/task_executor.h"
#include "transfer/task_family.h"
#include "transfer/task_family_event_listener.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"
#include "transfer/thread_base.h"

namespace zeph {

class DataStore;
class EncryptPasswordChooser;

struct TaskManagerOptions {
  std::size_t maxRunning = 4;  // families transferring at the same time
  RetryLimits retry;
  // 0: the family file is rewritten on every Progress / ProgressRollback event. Above 0:
  // progress-only saves of a family are written at most this often; state changes, the end
  // of a run and shutdown always write at once.
  std::chrono::milliseconds progressSaveInterval{0};
  // The deadline of the destructor's own Shutdown when none was called.
  std::chrono::milliseconds shutdownDeadline{10000};
};

// The task and item of a family that waits for a name-conflict decision.
struct ConflictInfo {
  std::int32_t taskId = 0;
  TaskKind taskKind = TaskKind::kFileTask;
  std::string item;  // the text the task gave with the error (may be empty after a restart)
};

struct FamilySummaryCounts {
  std::size_t waiting = 0;
  std::size_t paused = 0;
  std::size_t running = 0;
  std::size_t finished = 0;
};

class TaskManager : public ThreadBase, public TaskHost {
 public:
  // `store` must outlive the manager.
  explicit TaskManager(TaskStore& store, TaskManagerOptions options = {});
  ~TaskManager() override;

  // --- listeners (listener lock). After RemoveListener returns, no call is in progress.
  void AddListener(TaskFamilyEventListener* listener);
  void RemoveListener(TaskFamilyEventListener* listener);

  // --- creating and registering
  // Whether uploads are encrypted (read at each CreateFamily) and who chooses the password
  // (not owned). Without a chooser, encrypted uploads are refused.
  void SetUploadEncryption(std::function<bool()> encryptUploads,
                           EncryptPasswordChooser* chooser);
  // A new family, not registered yet: Waiting, createdTime now, stores not owned; a Backup
  // family gets OverwriteAll. An Upload while encryption is on gets the chosen password, and
  // `item`, when it is a file record, the encryption mark 1; null when no password was given.
  std::unique_ptr<TaskFamily> CreateFamily(std::int32_t id, DataStore* source,
                                           std::string sourcePath, DataStore* destination,
                                           std::string destinationPath, ObjectInfo* item,
                                           FamilyKind kind);
  // Registers a family (a Running one becomes Waiting). A new one (`restored` false) is saved
  // with all its tasks; a restored one raises the id counters past its ids. Reported
  // (kAdded) and the scheduler woken. kInvalidArg for null or an id already registered,
  // kAborted after Shutdown; the family is then destroyed.
  Status AddFamily(std::unique_ptr<TaskFamily> family, bool restored);
  // Loads the store and registers every family as restored, in id order.
  Status LoadFromStore(TaskStoreRestorer& restorer);
  std::int32_t NextFamilyId();
  std::int32_t NextTaskId() override;

  // --- looking (family lock)
  TaskFamily* FindFamily(std::int32_t id);
  // A registered family that is not Finished with the same sourcePath and destinationPath.
  bool HasSameFamily(const TaskFamily& family);
  std::vector<std::int32_t> FamilyIds();
  std::vector<std::int32_t> FamilyIdsOfKind(FamilyKind kind);
  FamilySummaryCounts FamilySummary();
  // Calls `fn` for every family in id order under the family lock (fn must not call the
  // manager).
  void ForEachFamily(const std::function<void(TaskFamily&)>& fn);

  // --- family operations: 1 when something was done, else 0
  // Waiting / Paused: Paused at once. Running: its executor is stopped and this call returns
  // once the run has ended (Paused). lastError becomes 0x80004004 (paused by the user).
  std::int32_t PauseFamily(std::int32_t id);
  // Paused only: Waiting with lastError 0; `wake` wakes the scheduler.
  std::int32_t ResumeFamily(std::int32_t id, bool wake);
  // Paused and not canceling only: Waiting with canceling set; its tasks then run Cancel.
  std::int32_t CancelFamily(std::int32_t id);
  // With `deleteStored`, only a Waiting or Finished family, and its files are deleted.
  // Without, any family; a Running one is stopped first (this call waits for its run to end).
  std::int32_t RemoveFamily(std::int32_t id, bool deleteStored);
  // Many at once; 1 only when every single call did something. PauseFamilies pauses the
  // Waiting ones first, so none starts in between, and waits for all runs together.
  std::int32_t PauseFamilies(const std::vector<std::int32_t>& ids);
  std::int32_t ResumeFamilies(const std::vector<std::int32_t>& ids);  // one wake at the end
  std::int32_t CancelFamilies(const std::vector<std::int32_t>& ids);
  std::int32_t RemoveFamilies(const std::vector<std::int32_t>& ids, bool deleteStored);
  std::int32_t PauseAll();
  std::int32_t RemoveAll(bool deleteStored);
  // Resumes every Paused family except, unless `includeAllPaused`, those paused by the user
  // (0x80004004) or stopped by a missing file (0x80070002) or the size limit (0x804F0009).
  // Returns how many were resumed.
  std::size_t ResumeAll(bool includeAllPaused);
  // Removes every Finished family with its files. Returns how many.
  std::size_t ClearCompleted();

  // --- name-conflict decisions (see above)
  bool AwaitingDecision(std::int32_t id);
  std::optional<ConflictInfo> PendingConflict(std::int32_t id);
  // `policy`: OverwriteOnce, OverwriteAll, SkipOnce or SkipAll. 1 when the family was waiting
  // for a decision (it is resumed, or will be when its run ends).
  std::int32_t ResolveConflict(std::int32_t id, OverwritePolicy policy);
  // `policy`: MergeOnce or MergeAll.
  std::int32_t ResolveFolderConflict(std::int32_t id, FolderOverwritePolicy policy);

  // --- shutdown (see above). True when every executor ended before the deadline.
  bool Shutdown(std::chrono::milliseconds deadline);
  bool shutDown() const { return shuttingDown_.load(); }

  // --- task side (TaskHost)
  TaskAction OnTaskEvent(Task* task, TaskEvent event, std::int64_t value,
                         const std::string& text) override;
  TaskStore& store() override { return store_; }

  // --- rates and the last error item
  double DownloadRate() { return downloadMeter_.Rate(); }
  double UploadRate() { return uploadMeter_.Rate(); }
  std::string lastErrorItem();
  std::size_t RunningExecutors();

  // --- used by TaskExecutor on its thread (task_manager_scheduler.cpp)
  void SaveFamilyNow(TaskFamily& family);
  // The end of a run (family lock): Finished when the queue is empty; Waiting when a
  // decision arrived meanwhile or the shutdown (not an error decision) stopped it; else Paused
  // (lastError 0x80004004 again when the user paused). Saved and reported; the scheduler woken.
  void EndRun(TaskExecutor& executor);

 protected:
  // The scheduler.
  std::uint32_t Run() override;

 private:
  using ExecutorPtr = std::shared_ptr<TaskExecutor>;

  void Report(TaskFamily* family, FamilyChange change, Task* task, TaskEvent event,
              std::int32_t detail, Status code);
  void SaveProgress(TaskFamily& family);
  void RaiseCounter(std::atomic<std::int32_t>& counter, std::int32_t atLeast);
  // The next four run under familyLock_; running executors to wait for go to `toWait`.
  std::int32_t PauseLocked(std::int32_t id, std::vector<ExecutorPtr>& toWait);
  std::int32_t ResumeLocked(std::int32_t id, bool wake);
  std::int32_t CancelLocked(std::int32_t id);
  ExecutorPtr ExecutorOf(std::int32_t id);  // takes executorLock_
  void WaitEnded(const std::vector<ExecutorPtr>& executors);
  bool ResolveLocked(TaskFamily& family);
  bool AwaitingDecisionLocked(TaskFamily& family);
  void ReapEnded();
  void StartWaiting();

  TaskStore& store_;
  const TaskManagerOptions options_;

  std::mutex listenerLock_;
  std::vector<TaskFamilyEventListener*> listeners_;  // guarded by listenerLock_

  std::mutex familyLock_;
  std::map<std::int32_t, std::unique_ptr<TaskFamily>> families_;  // guarded by familyLock_
  std::set<std::int32_t> removing_;                                // guarded by familyLock_

  Event wake_{Event::ResetMode::kManual};

  std::mutex executorLock_;
  std::map<std::int32_t, ExecutorPtr> executors_;  // guarded by executorLock_

  std::mutex conflictLock_;
  std::map<std::int32_t, ConflictInfo> conflicts_;  // guarded by conflictLock_

  std::mutex saveLock_;
  std::map<std::int32_t, std::uint64_t> lastSave_;  // guarded by saveLock_ (ms ticks)

  std::mutex itemLock_;
  std::string lastErrorItem_;  // guarded by itemLock_

  std::atomic<std::int32_t> familyCounter_{1};
  std::atomic<std::int32_t> taskCounter_{1};
  std::atomic<bool> shuttingDown_{false};

  std::function<bool()> encryptUploads_;         // guarded by familyLock_
  EncryptPasswordChooser* chooser_ = nullptr;    // guarded by familyLock_

  RateMeter downloadMeter_;
  RateMeter uploadMeter_;
};

}  // namespace zeph
