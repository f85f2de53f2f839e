// TaskHost: what a running task needs from its owner — the one entry through which it reports
// events and learns what to do after an error, new task ids for the tasks it queues, and the
// task store it saves itself through. TaskManager implements it; tests of a single task may
// use a fake.
//
// Contract for tasks:
// - Report every event through OnTaskEvent. Started / Finished / Progress / ProgressRollback
//   return Continue. An Error returns the action: Stop -> set the executor's stop event and
//   return 0 from Execute (the task stays queued); Skip -> delete the task's record
//   (store().DeleteTask), report Finished and return nonzero; Retry / Continue -> wait 200 ms
//   (1000 ms when opening) on the stop event and repeat the step.
// - OnTaskEvent counts an Error's code in the family's error tally itself; tasks do not.
// - OnTaskEvent may wait (a retry back-off) on the executor's stop event before it returns
//   Retry; the caller must hold no lock.
// - A task deletes its own record when it is done (the executor never deletes records).
//
// Threads: OnTaskEvent runs on the executor thread of the task's family. NextTaskId and
// store() are thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/task_enums.h"

namespace zeph {

class Task;
class TaskStore;

class TaskHost {
 public:
  virtual ~TaskHost() = default;
  // `value`: the bytes of Progress / ProgressRollback, the result code of Error, else 0.
  // `text`: the item concerned (a file name), kept as the last error item of an Error.
  virtual TaskAction OnTaskEvent(Task* task, TaskEvent event, std::int64_t value,
                                 const std::string& text) = 0;
  virtual std::int32_t NextTaskId() = 0;
  virtual TaskStore& store() = 0;
};

}  // namespace zeph
