// The task manager's decision after a task reports an error: retry, stop the family (it waits
// Paused with lastError telling why), skip the task, or go on; and the report the listener
// gets with it.
//
// The decision, first matching rule first:
//   file exists (0x80070050): by the family's overwritePolicy: SkipOnce -> back to Ask, Skip;
//     SkipAll -> Skip; OverwriteAll -> Continue; Ask / OverwriteOnce / SkipAfterError ->
//     lastError set, report Stop, Stop (the front end asks the user, see task_manager.h).
//   any other code while the policy is SkipAfterError: back to Ask, Skip.
//   0x804F0009 (too large): source path ending "/" -> report Continue, Skip; else set,
//     report Stop, Stop.
//   access denied (0x80070005): Backup family -> Skip silently; else set, report Stop, Stop.
//   0x804F0007, 0x80071B59, file not found (0x80070002): set, report Stop, Stop.
//   empty file (0x80070BCC): set, report Continue, policy SkipAfterError, Skip.
//   0x80074240: set, report Continue, Skip.
//   no parent folder (0x800707D3): set, report Continue, Stop.
//   anything else (a network failure, say):
//     not canceling: while fewer than maxRetries consecutive retries were made: log
//       "task error [%08X], retrying...", set, retryCount + 1, report Retry, Retry after
//       the back-off delay; after that many the family stops (retryCount back to 0, set,
//       report Stop, Stop) so that a failure that does not go away does not loop for ever;
//       the family is then resumed by the user or by TaskManager::ResumeAll(false).
//     canceling: retry the same way while retryCount < maxCancelRetries, then retryCount 0,
//       log "[canceling] retry task failed, skipped", report Skip, Skip.
//
// Threads: DecideOnTaskError reads and writes the family's atomics (overwritePolicy,
// lastError, retryCount) and takes no lock. It runs on the executor thread of the family.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/status.h"
#include "transfer/task_enums.h"

namespace zeph {

class TaskFamily;

// Result codes the decision knows by name.
constexpr Status kTaskFileExists = kFileExists;                                 // 0x80070050
constexpr Status kTaskTooLarge = static_cast<Status>(0x804F0009u);               // size limit
constexpr Status kTaskRefused = static_cast<Status>(0x804F0007u);                // stream refused
constexpr Status kTaskCreateFileFailed = static_cast<Status>(0x80071B59u);       // local create
constexpr Status kTaskEmptyFile = static_cast<Status>(0x80070BCCu);              // empty upload
constexpr Status kTaskSkipQuietly = static_cast<Status>(0x80074240u);
constexpr Status kTaskNoParentFolder = static_cast<Status>(0x800707D3u);

struct RetryLimits {
  // Consecutive retries of a failing task before its family stops.
  std::int32_t maxRetries = 9;
  // Consecutive retries of a failing task of a canceling family before the task is skipped.
  std::int32_t maxCancelRetries = 5;
  // Back-off before the n-th retry: base * 2^(n-1), at most max (the task adds its own
  // 200 ms / 1000 ms). With the defaults the ninth retry comes about 2 minutes after the
  // first failure.
  std::chrono::milliseconds backoffBase{500};
  std::chrono::milliseconds backoffMax{30000};
};

struct ErrorDecision {
  enum class Log { kNone, kRetrying, kGivingUp, kCancelSkipped };

  TaskAction action = TaskAction::kStop;
  bool report = false;      // tell the listeners (change kChanged, the task, kError, ...)
  std::int32_t detail = 0;  // ... with this detail (a TaskAction value) and the code
  Log log = Log::kNone;
  std::chrono::milliseconds delay{0};  // wait this long (on the stop event) before retrying
};

// Decides, and applies to the family what the rule says (policy, lastError, retryCount).
ErrorDecision DecideOnTaskError(TaskFamily& family, Status code, const RetryLimits& limits);

// The back-off before retry number `retry` (1-based).
std::chrono::milliseconds RetryBackoff(std::int32_t retry, const RetryLimits& limits);

}  // namespace zeph
