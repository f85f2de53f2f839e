// TaskFamilyEventListener: how the task manager tells the user interface what changed.
//
// Calls (made by the task manager only):
//   family registered / removed        change kAdded / kRemoved, task null, kProgress, 1, 0
//   paused, resumed, canceled, run end change kChanged, task null, kProgress, 1, 0
//   task started / finished            kChanged, the task, kStarted / kFinished, 1, 0
//   bytes moved                        kChanged, the task, kProgress, 1, 0
//   task error                         kChanged, the task, kError, the TaskAction, the code
//
// Threads: called with the manager's listener lock held, on the thread that made the change
// (the user-interface thread, or an executor thread for task events and run ends). An
// implementation must return promptly and must not call back into the manager; it should
// hand the report over to its own thread.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "transfer/task_enums.h"

namespace zeph {

class Task;
class TaskFamily;

class TaskFamilyEventListener {
 public:
  virtual ~TaskFamilyEventListener() = default;
  virtual void OnTaskFamilyEvent(TaskFamily* family, FamilyChange change, Task* task,
                                 TaskEvent event, std::int32_t detail, Status code) = 0;
};

}  // namespace zeph
