/*
 * Turns a task's error code into the action its family takes, changing the family's overwrite
 * policy, lastError and retryCount as each rule needs. It also computes the doubling back-off
 * before a retry.
 */
#include "transfer/retry_policy.h"

#include <algorithm>

#include "transfer/task_family.h"

namespace zeph {

namespace {

constexpr std::int32_t Detail(TaskAction action) { return static_cast<std::int32_t>(action); }

// A decision with nothing reported and no log, only the action.
ErrorDecision Quiet(TaskAction action) {
  ErrorDecision d;
  d.action = action;
  return d;
}

// lastError = code; the listener gets `reported`; the task gets `action`.
ErrorDecision SetAndReport(TaskFamily& family, Status code, TaskAction reported,
                           TaskAction action) {
  family.lastError = code;
  ErrorDecision d;
  d.action = action;
  d.report = true;
  d.detail = Detail(reported);
  return d;
}

bool EndsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

}  // namespace

// Starts at backoffBase and doubles once per retry beyond the first, capped at backoffMax. With
// 500 ms and 30000 ms, retry 3 waits 2000 ms; retry 8 stops doubling at 32000 and returns 30000.
// Retry numbers below 1 count as 1.
std::chrono::milliseconds RetryBackoff(std::int32_t retry, const RetryLimits& limits) {
  if (retry < 1) retry = 1;
  std::int64_t ms = limits.backoffBase.count();
  const std::int64_t max = limits.backoffMax.count();
  for (std::int32_t i = 1; i < retry && ms < max; ++i) ms *= 2;
  return std::chrono::milliseconds(std::max<std::int64_t>(0, std::min(ms, max)));
}

ErrorDecision DecideOnTaskError(TaskFamily& family, Status code, const RetryLimits& limits) {
  const OverwritePolicy policy = family.overwritePolicy.load();

  if (code == kTaskFileExists) {
    switch (policy) {
      case OverwritePolicy::kSkipOnce:
        // Skip once: the policy falls back to Ask, so the next existing file is asked about again.
        family.overwritePolicy = OverwritePolicy::kAsk;
        return Quiet(TaskAction::kSkip);
      case OverwritePolicy::kSkipAll:
        return Quiet(TaskAction::kSkip);
      case OverwritePolicy::kOverwriteAll:
        return Quiet(TaskAction::kContinue);
      default:  // Ask, OverwriteOnce, SkipAfterError: the user decides
        return SetAndReport(family, code, TaskAction::kStop, TaskAction::kStop);
    }
  }
  // Set after an empty file: the next error of any kind is skipped once, then the policy is Ask
  // again.
  if (policy == OverwritePolicy::kSkipAfterError) {
    family.overwritePolicy = OverwritePolicy::kAsk;
    return Quiet(TaskAction::kSkip);
  }
  if (code == kTaskTooLarge) {
    // A source path ending in a slash is skipped with a Continue report; otherwise the family
    // stops.
    if (EndsWithSlash(family.sourcePath())) {
      ErrorDecision d = Quiet(TaskAction::kSkip);
      d.report = true;
      d.detail = Detail(TaskAction::kContinue);
      return d;
    }
    return SetAndReport(family, code, TaskAction::kStop, TaskAction::kStop);
  }
  if (code == kAccessDenied) {
    if (family.kind() == FamilyKind::kBackup) return Quiet(TaskAction::kSkip);
    return SetAndReport(family, code, TaskAction::kStop, TaskAction::kStop);
  }
  if (code == kTaskRefused || code == kTaskCreateFileFailed || code == kFileNotFound)
    return SetAndReport(family, code, TaskAction::kStop, TaskAction::kStop);
  if (code == kTaskEmptyFile) {
    ErrorDecision d = SetAndReport(family, code, TaskAction::kContinue, TaskAction::kSkip);
    family.overwritePolicy = OverwritePolicy::kSkipAfterError;
    return d;
  }
  if (code == kTaskSkipQuietly)
    return SetAndReport(family, code, TaskAction::kContinue, TaskAction::kSkip);
  if (code == kTaskNoParentFolder)
    return SetAndReport(family, code, TaskAction::kContinue, TaskAction::kStop);

  // Any other code: retry, within limits.
  const std::int32_t retries = family.retryCount.load();
  const std::int32_t limit =
      family.canceling.load() != 0 ? limits.maxCancelRetries : limits.maxRetries;
  // Below the limit, retryCount goes up by one and the retry waits RetryBackoff of the new count,
  // so the first retry waits backoffBase.
  if (retries < limit) {
    family.retryCount = retries + 1;
    ErrorDecision d = SetAndReport(family, code, TaskAction::kRetry, TaskAction::kRetry);
    d.log = ErrorDecision::Log::kRetrying;
    d.delay = RetryBackoff(retries + 1, limits);
    return d;
  }
  // At the limit the count starts over; a canceling family skips the task, and any other family
  // stops with lastError set.
  family.retryCount = 0;
  if (family.canceling.load() != 0) {
    ErrorDecision d = Quiet(TaskAction::kSkip);
    d.report = true;
    d.detail = Detail(TaskAction::kSkip);
    d.log = ErrorDecision::Log::kCancelSkipped;
    return d;
  }
  ErrorDecision d = SetAndReport(family, code, TaskAction::kStop, TaskAction::kStop);
  d.log = ErrorDecision::Log::kGivingUp;
  return d;
}

}  // namespace zeph
