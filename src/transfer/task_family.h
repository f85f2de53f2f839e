// TaskFamily: one transfer the user started (an upload, a download, a backup run of a
// folder): its direction, stores and paths, its state, the ordered queue of its tasks and
// its progress.
//
// Ownership: created by the task manager or restored by the task store; owned by the task
// manager while registered. It owns its queued tasks, its current task and the stores it
// was given with owns = true; the other stores must outlive it. Destroying the family
// destroys all of these and wipes the password.
//
// Threads and locks:
// - id, kind, sourcePath, destinationPath never change. createdTime, password and
//   uploadCode are set before the family is registered and only read afterwards.
// - state, canceling, lastError, overwritePolicy, folderOverwritePolicy and retryCount are
//   atomics: any thread reads them; the task manager writes them under its family lock
//   (the executor's OnTaskEvent also writes lastError, retryCount and the policies).
// - source / destination are read and replaced only by the thread that runs the family
//   (the executor), or before registration.
// - The task lock guards the queue and the current task. The progress lock guards
//   expectedBytes, bytesDone, elapsed, runStartTime and runElapsed. The error tally and the
//   skipped notes each have their own lock. These four locks are private to the family:
//   each is taken alone, for a few instructions, and no other lock is ever taken under one
//   of them, except inside the ForEachQueued callback (which runs under the task lock and
//   must not touch this family's queue).
// - The rate meter has its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/status.h"
#include "transfer/rate_meter.h"
#include "transfer/task.h"
#include "transfer/task_enums.h"

namespace zeph {

class DataStore;

// A consistent snapshot of the progress fields.
struct FamilyProgress {
  std::optional<std::int64_t> expectedBytes;
  std::int64_t bytesDone = 0;
  std::int64_t elapsed = 0;
};

class TaskFamily {
 public:
  static constexpr std::size_t kPasswordSize = 256;
  using Password = std::array<char, kPasswordSize>;

  TaskFamily(std::int32_t id, FamilyKind kind, DataStore* source, bool ownsSource,
             std::string sourcePath, DataStore* destination, bool ownsDestination,
             std::string destinationPath);
  ~TaskFamily();
  TaskFamily(const TaskFamily&) = delete;
  TaskFamily& operator=(const TaskFamily&) = delete;

  std::int32_t id() const { return id_; }
  FamilyKind kind() const { return kind_; }
  const std::string& sourcePath() const { return sourcePath_; }
  // A path ending in "/" is a remote folder path.
  const std::string& destinationPath() const { return destinationPath_; }

  // --- stores (see the thread rules above)
  DataStore* source() const { return source_; }
  DataStore* destination() const { return destination_; }
  bool ownsSource() const { return ownsSource_; }
  bool ownsDestination() const { return ownsDestination_; }
  // Puts `store` in place of the current one; a store the family owned is destroyed.
  void ReplaceSource(DataStore* store, bool owns);
  void ReplaceDestination(DataStore* store, bool owns);

  // --- state
  std::atomic<FamilyState> state{FamilyState::kWaiting};
  std::atomic<std::int32_t> canceling{0};
  std::atomic<Status> lastError{kOk};
  std::atomic<OverwritePolicy> overwritePolicy{OverwritePolicy::kAsk};
  std::atomic<FolderOverwritePolicy> folderOverwritePolicy{FolderOverwritePolicy::kAsk};
  std::atomic<std::int32_t> retryCount{0};  // not stored

  // When the family was made (file time: 100 ns units since 1601-01-01 UTC).
  std::int64_t createdTime = 0;
  // File-encryption password: NUL-terminated narrow (UTF-8) text, or all 256 bytes without
  // a terminator. All zero when the family does not encrypt. Never log it.
  Password password{};
  // The code of the family's own upload-code store; stored with the family while the
  // family owns its source or destination store.
  std::string uploadCode;

  // The password as text (up to the first NUL, at most 256 bytes).
  std::string PasswordText() const;
  // Copies at most 256 bytes of `text` and zero-fills the rest.
  void SetPassword(const std::string& text);
  bool HasPassword() const { return password[0] != '\0'; }

  // --- task queue (task lock)
  void PushFront(std::unique_ptr<Task> task);
  void PushBack(std::unique_ptr<Task> task);
  // Moves the head of the queue into currentTask and returns it; null when the queue is
  // empty. Any previous current task must have been returned or dropped first.
  Task* TakeHead();
  // Puts the current task back at the head of the queue (it returned 0).
  void ReturnCurrent();
  // Destroys the current task (it is done).
  void DropCurrent();
  Task* currentTask() const;
  std::size_t QueueSize() const;
  bool QueueEmpty() const { return QueueSize() == 0; }
  // Calls `fn` for every queued task, head first, under the task lock.
  void ForEachQueued(const std::function<void(Task&)>& fn) const;

  // --- progress (progress lock)
  FamilyProgress Progress() const;
  std::optional<std::int64_t> expectedBytes() const;
  // Sets expectedBytes when it is absent; true when this call set it.
  bool SetExpectedBytesOnce(std::int64_t bytes);
  void RestoreProgress(const FamilyProgress& progress);
  std::int64_t bytesDone() const;
  void AddBytesDone(std::int64_t bytes);
  void SubtractBytesDone(std::int64_t bytes);
  std::int64_t elapsed() const;
  // Begins a run: runStartTime = now, runElapsed = 0.
  void StartRun(std::int64_t now);
  // runElapsed = now - runStartTime; its growth is added to elapsed.
  void UpdateRunElapsed(std::int64_t now);
  std::int64_t runStartTime() const;
  std::int64_t runElapsed() const;
  RateMeter& meter() { return meter_; }

  // --- error tally and skipped notes
  void CountError(Status code);
  std::map<Status, std::uint32_t> errorTally() const;
  void SetSkippedNote(std::int32_t taskId, std::string note);
  void SetSkippedNotes(std::map<std::int32_t, std::string> notes);
  std::map<std::int32_t, std::string> skippedNotes() const;

 private:
  const std::int32_t id_;
  const FamilyKind kind_;
  const std::string sourcePath_;
  const std::string destinationPath_;
  DataStore* source_;
  DataStore* destination_;
  bool ownsSource_;
  bool ownsDestination_;

  mutable std::mutex taskLock_;
  std::deque<std::unique_ptr<Task>> queue_;  // guarded by taskLock_
  std::unique_ptr<Task> currentTask_;        // guarded by taskLock_

  mutable std::mutex progressLock_;
  std::optional<std::int64_t> expectedBytes_;  // guarded by progressLock_
  std::int64_t bytesDone_ = 0;                 // guarded by progressLock_
  std::int64_t elapsed_ = 0;                   // guarded by progressLock_
  std::int64_t runStartTime_ = 0;              // guarded by progressLock_
  std::int64_t runElapsed_ = 0;                // guarded by progressLock_
  RateMeter meter_;

  mutable std::mutex tallyLock_;
  std::map<Status, std::uint32_t> errorTally_;  // guarded by tallyLock_
  mutable std::mutex notesLock_;
  std::map<std::int32_t, std::string> skippedNotes_;  // guarded by notesLock_
};

// The current time as a file time (100 ns units since 1601-01-01 UTC).
std::int64_t FileTimeNow();

}  // namespace zeph
