/*
 * Starts a store call and blocks until its result or the stop event is set, cancelling the call
 * only when stop came first.
 */
#include "transfer/store_call.h"

#include <array>

namespace zeph {

Status StartAndWait(DataStore& store, Event& stop,
                    const std::function<Status(AsyncResultOut)>& start,
                    RefPtr<AsyncResult>* result) {
  RefPtr<AsyncResult> r;
  Status s = start(&r);
  if (Failed(s)) return s;
  if (!r) return kUnexpected;  // started, but nothing handed out
  std::array<Event*, 2> events{&stop, &r->event()};
  const int which = Event::WaitAny(events);
  // A result that finished alongside stop is still returned.
  if (which == 0 && !r->event().IsSet()) {
    store.remote().Cancel(r.get());
    return kAborted;
  }
  *result = std::move(r);
  return kOk;
}

}  // namespace zeph
