// The way a task calls a store: start the operation on the store's remote implementation
// with a fresh result, wait for either the result or the executor's stop event (no time-out),
// and cancel the call when the stop event came first.
//
// Threads: called on the executor thread of the task's family; the result completes on the
// store's own threads.
#pragma once

#include <functional>

#include "core/data_store.h"
#include "platform/event.h"

namespace zeph {

// Starts the call through `start` (an operation of `store.remote()`) and waits. Returns the
// failure of starting, kAborted when the stop event was set first (the call is cancelled),
// else kOk with the finished result in *result (never null then).
Status StartAndWait(DataStore& store, Event& stop,
                    const std::function<Status(AsyncResultOut)>& start,
                    RefPtr<AsyncResult>* result);

// StartAndWait, then the result's tuple: the status of the finished call.
template <class Tuple>
Status CallStore(DataStore& store, Event& stop,
                 const std::function<Status(AsyncResultOut)>& start, Tuple* tuple) {
  RefPtr<AsyncResult> r;
  Status s = StartAndWait(store, stop, start, &r);
  if (Failed(s)) return s;
  return ReadResult(*r, tuple);
}

// The status an operation finished with, read without taking the tuple: the tuple's own
// status when the result succeeded, else the result's status. Used where "exists" matters
// although the data store's end operation would count it as success.
template <class Tuple>
Status PeekStatus(AsyncResult& r) {
  if (r.state() == AsyncState::kSucceeded) {
    if (auto* t = std::any_cast<Tuple>(&r.value())) return std::get<0>(*t);
    return kUnexpected;
  }
  return r.state() == AsyncState::kFailed ? r.status() : kFail;
}

}  // namespace zeph
