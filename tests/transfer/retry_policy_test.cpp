/*
 * Checks DecideOnTaskError, which turns a task error code and the family state into an action, and
 * can update the family's lastError, overwrite policy and retry count. Each table row sets policy,
 * canceling and retry count on a fresh family. It then compares the decision's action, report flag
 * and detail, the family fields afterward, and that a delay comes with a retry. A second test
 * repeats transport failures until the policy gives up, checking the backoff series and that
 * counting starts over.
 */
#include "transfer/retry_policy.h"

#include <gtest/gtest.h>

#include "transfer/task_family.h"

namespace zeph {
namespace {

constexpr Status kNetwork = static_cast<Status>(0x80072EFDu);  // a transport failure
constexpr Status kTooLarge = static_cast<Status>(0x804F0009u);

struct Case {
  const char* name;
  Status code;
  FamilyKind kind;
  const char* sourcePath;
  OverwritePolicy policy;
  int canceling;
  int retryCount;
  // expected
  TaskAction action;
  int detail;  // 0: not reported
  Status lastError;
  OverwritePolicy policyAfter;
  int retryAfter;
};

// One-letter aliases keep the rows short: A is kAsk, U kUpload, C continue, R retry, S stop, K
// skip.
constexpr auto A = OverwritePolicy::kAsk;
constexpr auto U = FamilyKind::kUpload;
constexpr auto C = TaskAction::kContinue;
constexpr auto R = TaskAction::kRetry;
constexpr auto S = TaskAction::kStop;
constexpr auto K = TaskAction::kSkip;
// Preset into lastError before each row, so a row expecting kNone shows the decision left
// lastError alone.
constexpr Status kNone = static_cast<Status>(0x11111111);  // "lastError not touched"

// Once-policies behave differently: skip once is consumed and resets to kAsk, while overwrite once
// still stops to ask and keeps its value. Network rows retry while the count is below 9, raising
// it by one, and at 9 they stop and clear it. While canceling, retries run up to a count of 5,
// then the task is skipped with detail 4 and the count cleared.
const Case kCases[] = {
    {"exists_skip_once", kFileExists, U, "/a", OverwritePolicy::kSkipOnce, 0, 0, K, 0, kNone, A, 0},
    {"exists_skip_all", kFileExists, U, "/a", OverwritePolicy::kSkipAll, 0, 0, K, 0, kNone,
     OverwritePolicy::kSkipAll, 0},
    {"exists_overwrite_all", kFileExists, U, "/a", OverwritePolicy::kOverwriteAll, 0, 0, C, 0,
     kNone, OverwritePolicy::kOverwriteAll, 0},
    {"exists_ask", kFileExists, U, "/a", A, 0, 0, S, 3, kFileExists, A, 0},
    {"exists_overwrite_once", kFileExists, U, "/a", OverwritePolicy::kOverwriteOnce, 0, 0, S, 3,
     kFileExists, OverwritePolicy::kOverwriteOnce, 0},
    {"exists_after_error", kFileExists, U, "/a", OverwritePolicy::kSkipAfterError, 0, 0, S, 3,
     kFileExists, OverwritePolicy::kSkipAfterError, 0},
    {"any_after_error", kNetwork, U, "/a", OverwritePolicy::kSkipAfterError, 0, 0, K, 0, kNone,
     A, 0},
    {"too_large_folder", kTooLarge, U, "/dir/", A, 0, 0, K, 1, kNone, A, 0},
    {"too_large_file", kTooLarge, U, "/a", A, 0, 0, S, 3, kTooLarge, A, 0},
    {"denied_backup", kAccessDenied, FamilyKind::kBackup, "/a", A, 0, 0, K, 0, kNone, A, 0},
    {"denied_upload", kAccessDenied, U, "/a", A, 0, 0, S, 3, kAccessDenied, A, 0},
    {"refused", static_cast<Status>(0x804F0007u), U, "/a", A, 0, 0, S, 3,
     static_cast<Status>(0x804F0007u), A, 0},
    {"create_failed", static_cast<Status>(0x80071B59u), FamilyKind::kDownload, "/a", A, 0, 0, S,
     3, static_cast<Status>(0x80071B59u), A, 0},
    {"not_found", kFileNotFound, U, "/a", A, 0, 0, S, 3, kFileNotFound, A, 0},
    {"empty_file", static_cast<Status>(0x80070BCCu), U, "/a", A, 0, 0, K, 1,
     static_cast<Status>(0x80070BCCu), OverwritePolicy::kSkipAfterError, 0},
    {"quiet_skip", static_cast<Status>(0x80074240u), U, "/a", A, 0, 0, K, 1,
     static_cast<Status>(0x80074240u), A, 0},
    {"no_parent", static_cast<Status>(0x800707D3u), U, "/a", A, 0, 0, S, 1,
     static_cast<Status>(0x800707D3u), A, 0},
    {"network_first", kNetwork, U, "/a", A, 0, 0, R, 2, kNetwork, A, 1},
    {"network_eighth", kNetwork, U, "/a", A, 0, 8, R, 2, kNetwork, A, 9},
    {"network_gives_up", kNetwork, U, "/a", A, 0, 9, S, 3, kNetwork, A, 0},
    {"canceling_retry", kNetwork, U, "/a", A, 1, 4, R, 2, kNetwork, A, 5},
    {"canceling_skips", kNetwork, U, "/a", A, 1, 5, K, 4, kNone, A, 0},
};

class RetryPolicyTable : public ::testing::TestWithParam<Case> {};

TEST_P(RetryPolicyTable, Decides) {
  const Case& c = GetParam();
  // No stores are attached; the rows vary only kind, source path and the fields set next.
  TaskFamily family(7, c.kind, nullptr, false, c.sourcePath, nullptr, false, "/dest/");
  family.overwritePolicy = c.policy;
  family.canceling = c.canceling;
  family.retryCount = c.retryCount;
  family.lastError = kNone;
  const ErrorDecision d = DecideOnTaskError(family, c.code, RetryLimits{});
  EXPECT_EQ(d.action, c.action);
  EXPECT_EQ(d.report, c.detail != 0);
  if (c.detail != 0) {
    EXPECT_EQ(d.detail, c.detail);
  }
  EXPECT_EQ(family.lastError.load(), c.lastError);
  EXPECT_EQ(family.overwritePolicy.load(), c.policyAfter);
  EXPECT_EQ(family.retryCount.load(), c.retryAfter);
  // A positive delay comes with a retry, and only with a retry.
  EXPECT_EQ(d.delay.count() > 0, d.action == TaskAction::kRetry);
}

INSTANTIATE_TEST_SUITE_P(Codes, RetryPolicyTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RetryPolicy, OrdinaryFailureRetriesBoundedWithGrowingBackoff) {
  TaskFamily family(7, FamilyKind::kDownload, nullptr, false, "/a", nullptr, false, "/b");
  RetryLimits limits;
  std::vector<long long> delays;
  // Collects retry delays until the first non-retry. With default limits that is 9 delays, from
  // 500 up to 30000, never decreasing.
  for (;;) {
    const ErrorDecision d = DecideOnTaskError(family, kNetwork, limits);
    if (d.action != TaskAction::kRetry) {
      EXPECT_EQ(d.action, TaskAction::kStop);
      EXPECT_EQ(d.log, ErrorDecision::Log::kGivingUp);
      break;
    }
    EXPECT_EQ(d.log, ErrorDecision::Log::kRetrying);
    delays.push_back(d.delay.count());
    // Guard so that a policy that never gives up fails the test instead of looping forever.
    ASSERT_LT(delays.size(), 100u) << "retries never end";
  }
  EXPECT_EQ(delays.size(), 9u);
  EXPECT_EQ(delays.front(), 500);
  EXPECT_EQ(delays.back(), 30000);
  for (std::size_t i = 1; i < delays.size(); ++i) EXPECT_GE(delays[i], delays[i - 1]);
  // The family can run again: the next failure starts a new series.
  EXPECT_EQ(DecideOnTaskError(family, kNetwork, limits).action, TaskAction::kRetry);
}

}  // namespace
}  // namespace zeph
