// AsyncResult: the completion record of one asynchronous store operation, and the waits on
// it (plain, or the pumping wait that a user interface installs as a hook).
//
// Life: created Pending (every store call does so) with one reference for the producer; the
// store hands a second reference to the caller. It goes Pending -> Succeeded | Failed |
// Cancelled exactly once; Complete and Cancel change only a Pending result, so completing a
// completed or cancelled result does nothing. The last Release destroys it.
//
// Value: `value` holds a std::tuple whose first element is the operation's Status (see
// data_store_remote.h for the tuple of each operation). The producer sets it (SetValue or
// CompleteWith) before completing; the consumer reads it only after the event is set. Objects
// in the tuple belong to whoever reads the result.
//
// Threads: every member may be called from any thread. One internal mutex guards state,
// status, value and message; it is never held while waiting or while user code runs.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "core/reference_counter.h"
#include "platform/event.h"
#include "platform/status.h"

namespace zeph {

enum class AsyncState : std::int32_t {
  kSucceeded = 1,
  kPending = 2,
  kCancelled = 3,
  kFailed = 4,
};

class AsyncResult : public ReferenceCounter {
 public:
  // The event is manual-reset, signalled unless the initial state is Pending.
  explicit AsyncResult(AsyncState initial = AsyncState::kPending);
  ~AsyncResult() override = default;

  // Creates a Pending result holding the one reference the caller owns.
  static RefPtr<AsyncResult> Create() { return RefPtr<AsyncResult>::Adopt(new AsyncResult()); }

  // Sets the value while the result is Pending; returns false (and drops `v`) otherwise.
  bool SetValue(std::any v);
  void SetMessage(std::string m);
  // Pending only: takes `status`, becomes Succeeded (status >= 0) or Failed and sets the
  // event. Returns false when the result was no longer Pending.
  bool Complete(Status status);
  // SetValue then Complete, as one step.
  bool CompleteWith(std::any v, Status status);
  // Pending only: becomes Cancelled with status kAborted (0x80004004) and sets the event.
  bool Cancel();

  AsyncState state() const;
  Status status() const;
  std::string message() const;
  // The value: read it only once the result is no longer Pending.
  std::any& value() { return value_; }
  Event& event() { return event_; }

 private:
  mutable std::mutex mu_;
  Event event_;
  AsyncState state_;
  Status status_ = kOk;
  std::any value_;
  std::string message_;
};

// The pumping wait: waits for `event` while keeping the calling thread's user interface
// alive. It must return true as soon as the event is set, or false when `timeout` (negative:
// none) passes, and must handle its own events at least once a second.
using PumpingWaitHook = std::function<bool(Event& event, std::chrono::milliseconds timeout)>;

// Installs (or, with an empty hook, removes) the process-wide pumping wait. Without one,
// a pumping wait is a plain wait.
void SetPumpingWaitHook(PumpingWaitHook hook);

// Waits for the result's event; with `pump`, through the pumping wait. A negative timeout
// waits without limit. Returns true when the event was set.
bool WaitForResult(AsyncResult& result, bool pump,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Reads a finished result, the way every End operation does: Succeeded -> the status from
// the tuple in the value (and the tuple itself into *tuple, moved out); Failed -> the status;
// anything else (Cancelled, still Pending) -> kFail (0x80004005). A Succeeded result whose
// value is not a `Tuple` gives kUnexpected.
template <class Tuple>
Status ReadResult(AsyncResult& result, Tuple* tuple) {
  switch (result.state()) {
    case AsyncState::kSucceeded: {
      auto* t = std::any_cast<Tuple>(&result.value());
      if (!t) return kUnexpected;
      Status s = std::get<0>(*t);
      if (tuple) *tuple = std::move(*t);
      return s;
    }
    case AsyncState::kFailed:
      return result.status();
    default:
      return kFail;
  }
}

}  // namespace zeph
