/*
 * Carries out the AsyncResult state changes that the header declares. Each completing call checks
 * for Pending and changes state under mu_, then sets the manual-reset event after releasing the
 * lock. Waiters therefore wake only once state, status and value are final. The file also keeps
 * the process-wide pumping-wait hook, which WaitForResult copies before calling it.
 */
#include "core/async_result.h"

namespace zeph {

AsyncResult::AsyncResult(AsyncState initial)
    : event_(Event::ResetMode::kManual, initial != AsyncState::kPending), state_(initial) {}

bool AsyncResult::SetValue(std::any v) {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ != AsyncState::kPending) return false;
  value_ = std::move(v);
  return true;
}

void AsyncResult::SetMessage(std::string m) {
  std::lock_guard<std::mutex> lock(mu_);
  // A message arriving after completion is dropped without any report, unlike SetValue, which
  // returns false.
  if (state_ == AsyncState::kPending) message_ = std::move(m);
}

bool AsyncResult::Complete(Status status) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != AsyncState::kPending) return false;
    status_ = status;
    // Succeeded(status) alone picks the final state, so a success code other than kOk still gives
    // kSucceeded.
    state_ = Succeeded(status) ? AsyncState::kSucceeded : AsyncState::kFailed;
  }
  event_.Set();
  return true;
}

bool AsyncResult::CompleteWith(std::any v, Status status) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != AsyncState::kPending) return false;
    value_ = std::move(v);
    status_ = status;
    state_ = Succeeded(status) ? AsyncState::kSucceeded : AsyncState::kFailed;
  }
  event_.Set();
  return true;
}

bool AsyncResult::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != AsyncState::kPending) return false;
    status_ = kAborted;
    state_ = AsyncState::kCancelled;
  }
  event_.Set();
  return true;
}

AsyncState AsyncResult::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

Status AsyncResult::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

std::string AsyncResult::message() const {
  std::lock_guard<std::mutex> lock(mu_);
  return message_;
}

namespace {
std::mutex g_hookMu;
PumpingWaitHook g_hook;  // guarded by g_hookMu
}  // namespace

void SetPumpingWaitHook(PumpingWaitHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_hook = std::move(hook);
}

bool WaitForResult(AsyncResult& result, bool pump, std::chrono::milliseconds timeout) {
  if (pump) {
    PumpingWaitHook hook;
    {
      std::lock_guard<std::mutex> lock(g_hookMu);
      // The hook is copied under g_hookMu and called outside it, so SetPumpingWaitHook can replace
      // it during a long wait without blocking.
      hook = g_hook;
    }
    if (hook) return hook(result.event(), timeout);
  }
  // A negative timeout waits with no limit and always returns true.
  if (timeout.count() < 0) {
    result.event().Wait();
    return true;
  }
  return result.event().Wait(timeout);
}

}  // namespace zeph
