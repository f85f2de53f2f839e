/*
 * Runs the network check: optionally updates the diagnosis library, loads it under the trusted
 * key, starts a check, waits for the report or the cancel event, and maps the result to a status
 * and user text. Start runs Run on a worker thread. done_ marks a running check and is cleared,
 * under mu_, just before the callback runs. cancel_ is a manual-reset event shared by the update,
 * the wait and the destructor.
 */
#include "update/network_diagnosis.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "platform/settings_store.h"
#include "string_table.h"
#include "update/update_signature.h"
#include "update/vdd_auto_updater.h"
#include "update/velmor_diagnosis_dll_thunk.h"

namespace zeph {
namespace {

constexpr const char* kTag = "DiagnosisThd";
constexpr unsigned kIdsLoadFailed = 144, kIdsRunFailed = 145, kIdsConnectionOk = 146, kIdsCancelled = 147;
// How often the wait for the report looks at the cancel event.
constexpr int kPollSliceMs = 50;
// After a cancel, how long a library may take to hand over its report.
constexpr auto kCancelGrace = std::chrono::seconds(10);

// Returns true only when poll reports readiness; a timeout or an error both return false.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

NetworkDiagnosis::NetworkDiagnosis(NetworkDiagnosisOptions options) : options_(std::move(options)) {
  if (options_.folder.empty()) options_.folder = AppPaths::DataDir();
}

NetworkDiagnosis::~NetworkDiagnosis() {
  // Setting the cancel event makes a running check stop waiting, so the join below can finish.
  cancel_.Set();
  if (worker_.joinable()) worker_.join();
}

bool NetworkDiagnosis::Start(Callback done) {
  std::lock_guard guard(mu_);
  if (done_) return false;
  // A null callback is replaced by a no-op, because a non-empty done_ is what marks a check as
  // running.
  done_ = done ? std::move(done) : Callback([](const DiagnosisOutcome&) {});
  if (worker_.joinable()) worker_.join();  // the previous check has ended (done_ was cleared)
  // Clears a cancel left over from an earlier check, so the new check is not aborted at once.
  cancel_.Reset();
  worker_ = std::thread([this] {
    DiagnosisOutcome outcome = Run();
    Callback callback;
    {
      std::lock_guard g(mu_);
      // The callback is taken out under the lock but called after the lock is released, so it can
      // call resultText() without deadlocking.
      resultText_ = outcome.text;
      callback = std::move(done_);
      done_ = nullptr;
    }
    callback(outcome);
  });
  return true;
}

void NetworkDiagnosis::Cancel() { cancel_.Set(); }

std::string NetworkDiagnosis::resultText() const {
  std::lock_guard guard(mu_);
  return resultText_;
}

DiagnosisOutcome NetworkDiagnosis::Run() {
  // The interface language is process-wide here; the worker needs no setting of its own.
  DiagnosisOutcome outcome;
  if (options_.updateLibrary && !options_.serviceBase.empty()) {
    VddAutoUpdater updater(options_.serviceBase, options_.updater, options_.folder);
    UpdateVersion version = 0;
    std::string description;
    // Only kOk triggers the update; kFalse and check failures skip it, and a failed update is only
    // logged.
    if (updater.CheckForUpdate(version, description, &cancel_) == kOk) {
      std::filesystem::path target;
      updater.GetTargetPath(target);
      LogInfo(kTag, "found update for VelmorDiagnosis.dll: %s,%s", FormatUpdateVersion(version).c_str(),
              target.c_str());
      if (Status s = updater.Update(&cancel_); Failed(s))
        LogError(kTag, "auto update VelmorDiagnosis.dll failed: hr = 0x%08X", static_cast<unsigned>(s));
    }
  }
  // A cancel during the update ends the run before the library is loaded.
  if (cancel_.IsSet()) {
    outcome.status = kAborted;
    outcome.text = LoadString(kIdsCancelled);
    return outcome;
  }

  // Uses the same key choice as CAutoUpdater's constructor: the configured PEM, otherwise the
  // trusted key from the settings.
  const std::string key =
      options_.updater.publicKeyPem.empty()
          ? TrustedUpdatePublicKey(options_.updater.settings ? *options_.updater.settings
                                                             : SettingsStore::ForScope(SettingsScope::kUser))
          : options_.updater.publicKeyPem;
  VelmorDiagnosisDllThunk thunk;
  outcome.loadStatus = thunk.Load(options_.folder, key);
  if (Failed(outcome.loadStatus)) {
    outcome.status = kFileNotFound;
    outcome.text = LoadString(kIdsLoadFailed);
    return outcome;
  }
  // A negative handle means the check did not start. Otherwise the handle is a descriptor that is
  // polled and closed here.
  const int handle = thunk.VDD_StartDiagnosis("", 100);
  if (handle < 0) {
    outcome.status = kFail;
    outcome.text = LoadString(kIdsRunFailed);
    return outcome;
  }

  bool cancelled = false;
  // Waiting in slices of kPollSliceMs lets a cancel be noticed within about 50 ms.
  while (!WaitReadable(handle, kPollSliceMs)) {
    if (cancel_.IsSet()) {
      LogTrace(kTag, "canceling by user");
      thunk.VDD_CancelDiagnosis();
      cancelled = true;
      break;
    }
  }
  std::vector<char> report(VDD_REPORT_SIZE, '\0');
  // After a cancel, pending answers are retried until this deadline; once it passes, the status
  // becomes kAborted.
  const auto cancelDeadline = std::chrono::steady_clock::now() + kCancelGrace;
  Status status;
  for (;;) {
    status = thunk.VDD_GetDiagnosis(report.data(), VDD_REPORT_SIZE);
    LogTrace(kTag, "VDD_GetDiagnosis");
    if (status != VDD_PENDING) break;
    if (cancelled && std::chrono::steady_clock::now() > cancelDeadline) {
      status = kAborted;
      break;
    }
    // Handles a cancel that arrives while the library is still pending.
    if (!cancelled && cancel_.IsSet()) {
      LogTrace(kTag, "canceling by user");
      thunk.VDD_CancelDiagnosis();
      cancelled = true;
    }
    // A library that is not ready yet, whether or not its descriptor says so.
    if (WaitReadable(handle, kPollSliceMs)) std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
  }
  ::close(handle);
  // Forces a terminator, so reading the report stops inside the buffer even when the library
  // filled it completely.
  report.back() = '\0';
  outcome.report = report.data();
  thunk.Free();

  outcome.status = status;
  // For example, when a cancelled check gets a failure status from the library, the text is 147
  // and the status below becomes kAborted.
  if (status == kOk) outcome.text = LoadString(kIdsConnectionOk);
  else if (status == kAborted || (cancelled && Failed(status))) outcome.text = LoadString(kIdsCancelled);
  else outcome.text = outcome.report.empty() ? LoadString(kIdsRunFailed) : outcome.report;
  if (cancelled && Failed(status)) outcome.status = kAborted;
  return outcome;
}

}  // namespace zeph
