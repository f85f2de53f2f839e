/*
 * Holds one family's fixed identity, its stores with their ownership flags, the encryption
 * password, the task queue plus the task being run, and running totals for progress, error counts
 * and skipped-task notes. The queue, the progress figures, the tally and the notes each sit behind
 * their own mutex. Each accessor takes just that one lock and returns copies or snapshots rather
 * than references into guarded data.
 */
#include "transfer/task_family.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/data_store.h"

namespace zeph {

// An ownership flag is true only when a store is actually given, so a null store is never deleted.
TaskFamily::TaskFamily(std::int32_t id, FamilyKind kind, DataStore* source, bool ownsSource,
                       std::string sourcePath, DataStore* destination, bool ownsDestination,
                       std::string destinationPath)
    : id_(id),
      kind_(kind),
      sourcePath_(std::move(sourcePath)),
      destinationPath_(std::move(destinationPath)),
      source_(source),
      destination_(destination),
      ownsSource_(ownsSource && source != nullptr),
      ownsDestination_(ownsDestination && destination != nullptr) {}

TaskFamily::~TaskFamily() {
  {
    std::lock_guard<std::mutex> guard(taskLock_);
    currentTask_.reset();
    queue_.clear();
  }
  if (ownsSource_) delete source_;
  // When source and destination are the same object, only the source branch may delete it, so it
  // is never deleted twice.
  if (ownsDestination_ && destination_ != source_) delete destination_;
  // Do not leave the password in freed memory.
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
}

void TaskFamily::ReplaceSource(DataStore* store, bool owns) {
  // Passing the store already in place only changes the flag; deleting it here would leave source_
  // dangling.
  if (store == source_) {
    ownsSource_ = owns && store != nullptr;
    return;
  }
  if (ownsSource_) delete source_;
  source_ = store;
  ownsSource_ = owns && store != nullptr;
}

void TaskFamily::ReplaceDestination(DataStore* store, bool owns) {
  if (store == destination_) {
    ownsDestination_ = owns && store != nullptr;
    return;
  }
  if (ownsDestination_) delete destination_;
  destination_ = store;
  ownsDestination_ = owns && store != nullptr;
}

std::string TaskFamily::PasswordText() const {
  // For "abc" followed by NULs the result has 3 characters; with no NUL all 256 bytes are
  // returned.
  const void* nul = std::memchr(password.data(), 0, password.size());
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - password.data())
                      : password.size();
  return std::string(password.data(), n);
}

void TaskFamily::SetPassword(const std::string& text) {
  // Zeroing first leaves no byte of an earlier, longer password; a text of 256 bytes or more keeps
  // 256 and has no terminator.
  password.fill(0);
  std::memcpy(password.data(), text.data(), std::min(text.size(), password.size()));
}

// --- task queue

void TaskFamily::PushFront(std::unique_ptr<Task> task) {
  if (!task) return;
  std::lock_guard<std::mutex> guard(taskLock_);
  queue_.push_front(std::move(task));
}

void TaskFamily::PushBack(std::unique_ptr<Task> task) {
  if (!task) return;
  std::lock_guard<std::mutex> guard(taskLock_);
  queue_.push_back(std::move(task));
}

Task* TaskFamily::TakeHead() {
  std::lock_guard<std::mutex> guard(taskLock_);
  // A current task still held goes back to the head before the head is taken, so that same task
  // becomes current again.
  if (currentTask_) queue_.push_front(std::move(currentTask_));  // never lose a task
  if (queue_.empty()) return nullptr;
  currentTask_ = std::move(queue_.front());
  queue_.pop_front();
  return currentTask_.get();
}

void TaskFamily::ReturnCurrent() {
  std::lock_guard<std::mutex> guard(taskLock_);
  if (currentTask_) queue_.push_front(std::move(currentTask_));
}

void TaskFamily::DropCurrent() {
  std::unique_ptr<Task> done;
  {
    std::lock_guard<std::mutex> guard(taskLock_);
    // Only ownership moves under the lock; the task is destroyed when done leaves scope, so no
    // task destructor runs under taskLock_.
    done = std::move(currentTask_);
  }
  // destroyed outside the lock
}

Task* TaskFamily::currentTask() const {
  std::lock_guard<std::mutex> guard(taskLock_);
  return currentTask_.get();
}

std::size_t TaskFamily::QueueSize() const {
  std::lock_guard<std::mutex> guard(taskLock_);
  return queue_.size();
}

void TaskFamily::ForEachQueued(const std::function<void(Task&)>& fn) const {
  std::lock_guard<std::mutex> guard(taskLock_);
  for (const auto& task : queue_) fn(*task);
}

// --- progress

FamilyProgress TaskFamily::Progress() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return FamilyProgress{expectedBytes_, bytesDone_, elapsed_};
}

std::optional<std::int64_t> TaskFamily::expectedBytes() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return expectedBytes_;
}

bool TaskFamily::SetExpectedBytesOnce(std::int64_t bytes) {
  std::lock_guard<std::mutex> guard(progressLock_);
  // A value already present, even 0, is kept: the first caller wins.
  if (expectedBytes_) return false;
  expectedBytes_ = bytes;
  return true;
}

void TaskFamily::RestoreProgress(const FamilyProgress& progress) {
  std::lock_guard<std::mutex> guard(progressLock_);
  // All three fields are overwritten, including an absent expectedBytes.
  expectedBytes_ = progress.expectedBytes;
  bytesDone_ = progress.bytesDone;
  elapsed_ = progress.elapsed;
}

std::int64_t TaskFamily::bytesDone() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return bytesDone_;
}

void TaskFamily::AddBytesDone(std::int64_t bytes) {
  std::lock_guard<std::mutex> guard(progressLock_);
  bytesDone_ += bytes;
}

void TaskFamily::SubtractBytesDone(std::int64_t bytes) {
  std::lock_guard<std::mutex> guard(progressLock_);
  bytesDone_ -= bytes;
}

std::int64_t TaskFamily::elapsed() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return elapsed_;
}

void TaskFamily::StartRun(std::int64_t now) {
  std::lock_guard<std::mutex> guard(progressLock_);
  // elapsed_ is left untouched, so it keeps adding up across runs.
  runStartTime_ = now;
  runElapsed_ = 0;
}

void TaskFamily::UpdateRunElapsed(std::int64_t now) {
  std::lock_guard<std::mutex> guard(progressLock_);
  // With runStartTime 1000, now 1500 adds 500 to elapsed and sets runElapsed to 500; now 1800 then
  // adds only 300. A now that does not exceed the recorded run length adds nothing, so elapsed
  // never decreases.
  std::int64_t run = now - runStartTime_;
  if (run > runElapsed_) {
    elapsed_ += run - runElapsed_;
    runElapsed_ = run;
  }
}

std::int64_t TaskFamily::runStartTime() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return runStartTime_;
}

std::int64_t TaskFamily::runElapsed() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return runElapsed_;
}

// --- error tally and notes

void TaskFamily::CountError(Status code) {
  std::lock_guard<std::mutex> guard(tallyLock_);
  // A code seen for the first time starts at 0 and is counted as 1.
  ++errorTally_[code];
}

std::map<Status, std::uint32_t> TaskFamily::errorTally() const {
  std::lock_guard<std::mutex> guard(tallyLock_);
  return errorTally_;
}

void TaskFamily::SetSkippedNote(std::int32_t taskId, std::string note) {
  std::lock_guard<std::mutex> guard(notesLock_);
  // A later note for the same task id replaces the earlier one.
  skippedNotes_[taskId] = std::move(note);
}

void TaskFamily::SetSkippedNotes(std::map<std::int32_t, std::string> notes) {
  std::lock_guard<std::mutex> guard(notesLock_);
  skippedNotes_ = std::move(notes);
}

std::map<std::int32_t, std::string> TaskFamily::skippedNotes() const {
  std::lock_guard<std::mutex> guard(notesLock_);
  return skippedNotes_;
}

std::int64_t FileTimeNow() {
  // 11644473600 seconds between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kEpochDelta = 116444736000000000LL;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // At the Unix epoch this returns 116444736000000000; each further second adds 10000000.
  return kEpochDelta + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

}  // namespace zeph
