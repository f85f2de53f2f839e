// The enumerations of the transfer engine. Every one is stored in task-store files as a
// 32-bit signed integer, so the numeric values are part of the file format: never renumber.
#pragma once

#include <cstdint>

namespace zeph {

enum class TaskKind : std::int32_t {
  kDirectoryTask = 1,
  kFileTask = 2,
  kSyncDirectoryTask = 3,
};

// Direction of a family.
enum class FamilyKind : std::int32_t {
  kUpload = 0,    // local store -> remote store
  kDownload = 1,  // remote store -> local store
  kBackup = 2,    // local folder -> the sync space (made only by the backup service)
};

// 2 and 4 are not used.
enum class FamilyState : std::int32_t {
  kWaiting = 0,   // eligible to run
  kPaused = 1,    // stopped, still has tasks
  kRunning = 3,   // an executor works on it
  kFinished = 5,  // no task left
};

// What to do with a file that already exists at the destination.
enum class OverwritePolicy : std::int32_t {
  kAsk = 0,
  kOverwriteOnce = 1,  // overwrite the next existing file, then back to kAsk
  kOverwriteAll = 2,
  kSkipOnce = 3,  // skip the next existing file, then back to kAsk
  kSkipAll = 4,
  // Set after an empty-file error: the next error report of any other kind than
  // file-exists skips its task and resets the policy to kAsk.
  kSkipAfterError = 5,
};

// What to do with a folder that already exists at the destination.
enum class FolderOverwritePolicy : std::int32_t {
  kAsk = 0,
  kMergeOnce = 1,  // then back to kAsk
  kMergeAll = 2,
};

enum class TaskEvent : std::int32_t {
  kStarted = 1,
  kFinished = 2,
  kProgress = 3,          // detail: bytes moved
  kError = 4,             // detail: result code
  kProgressRollback = 5,  // detail: bytes to take back
};

enum class TaskAction : std::int32_t {
  kContinue = 1,
  kRetry = 2,
  kStop = 3,  // stop the family; it becomes Paused
  kSkip = 4,  // drop this task and go on
};

enum class FamilyChange : std::int32_t {
  kAdded = 1,
  kRemoved = 2,
  kChanged = 3,  // the family or one of its tasks changed
};

}  // namespace zeph
