// Running single tasks the way an executor does, without the task manager: a host that keeps
// every report, adds and takes back progress like the manager, answers errors with a chosen
// action and saves through a real task store; and a runner that executes a family's queue on
// its own thread with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "transfer/task.h"
#include "transfer/task_family.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"

namespace zeph::testing {

struct Reported {
  TaskEvent event;
  std::int64_t value;
  std::string text;
};

class RecordingHost : public TaskHost {
 public:
  explicit RecordingHost(TaskStore& store) : store_(store) {}

  TaskAction OnTaskEvent(Task* task, TaskEvent event, std::int64_t value,
                         const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      events_.push_back({event, value, text});
    }
    TaskFamily* family = task->family();
    if (event == TaskEvent::kProgress) family->AddBytesDone(value);
    if (event == TaskEvent::kProgressRollback) family->SubtractBytesDone(value);
    if (event == TaskEvent::kProgress || event == TaskEvent::kProgressRollback)
      store_.SaveFamily(*family);
    if (onEvent) onEvent(*task, event, value);
    if (event != TaskEvent::kError) return TaskAction::kContinue;
    family->CountError(static_cast<Status>(value));
    return onError ? onError(static_cast<Status>(value)) : TaskAction::kStop;
  }
  std::int32_t NextTaskId() override { return ++nextId_; }
  TaskStore& store() override { return store_; }

  std::vector<Reported> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  std::vector<std::int64_t> valuesOf(TaskEvent event) {
    std::vector<std::int64_t> out;
    for (const Reported& r : events())
      if (r.event == event) out.push_back(r.value);
    return out;
  }

  // Called on the executor's thread for every report, before the answer.
  std::function<void(Task&, TaskEvent, std::int64_t)> onEvent;
  // The answer to an Error; Stop when unset.
  std::function<TaskAction(Status)> onError;

 private:
  TaskStore& store_;
  std::mutex mu_;
  std::vector<Reported> events_;
  std::atomic<std::int32_t> nextId_{1000};
};

// Runs the family's queue as an executor does (Execute, then Finish; a done task is dropped,
// an interrupted one returned to the head) on another thread. False when it did not end
// within `deadline` (the stop event is then set and the run waited for).
inline bool RunFamily(TaskFamily& family, Event& stop, std::chrono::seconds deadline) {
  auto run = std::async(std::launch::async, [&] {
    while (!family.QueueEmpty() && !stop.IsSet()) {
      Task* task = family.TakeHead();
      if (!task) break;
      const std::int32_t done = task->Execute(stop);
      task->Finish(stop);
      if (done != 0) {
        family.DropCurrent();
      } else {
        family.ReturnCurrent();
        break;
      }
    }
  });
  if (run.wait_for(deadline) == std::future_status::ready) return true;
  stop.Set();
  run.wait();
  return false;
}

}  // namespace zeph::testing
