// TaskStore: where the transfer engine keeps its families and tasks so that transfers
// survive a restart; TaskStoreRestorer: what the store needs from its owner to turn stored
// records back into live families and tasks.
//
// When the engine calls it: SaveFamily on registration of a new family, on pause, resume,
// cancel, at the end of every run, when expectedBytes is set, on every progress change and
// for every family at shutdown; SaveTask for every task of a new family, for the tasks a
// directory task adds and when a file task's step changes; DeleteTask when a task
// finishes, is skipped or canceled; DeleteFamily when the user removes a family.
//
// Threads: SaveFamily / SaveTask / DeleteTask may be called from any thread, also at once
// for the same family; each call writes one whole file. Load runs before the task manager
// starts. The store never takes a family's task lock, so SaveTask may be called from inside
// TaskFamily::ForEachQueued.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/status.h"
#include "transfer/task.h"
#include "transfer/task_family.h"
#include "transfer/task_store_records.h"

namespace zeph {

using TaskFamilyMap = std::map<std::int32_t, std::unique_ptr<TaskFamily>>;

class TaskStoreRestorer {
 public:
  virtual ~TaskStoreRestorer() = default;
  // Makes the family of a stored record: with record.id and record.kind, the program's
  // stores for its direction, sourcePath and destinationPath, and the family's own
  // upload-code store when record.uploadCode is not empty. The store then applies the
  // remaining stored fields (state, policies, progress, password, notes). Null drops the
  // family from this load; its files stay on disk.
  virtual std::unique_ptr<TaskFamily> RestoreFamily(const FamilyRecord& record) = 0;
  // Makes the task of a stored record (kind 1 or 2) for `family`; `record.taskId` is the
  // task's id. Null drops it from this load; its file stays on disk.
  virtual std::unique_ptr<Task> RestoreTask(TaskFamily& family, TaskRecord record) = 0;
};

class TaskStore {
 public:
  virtual ~TaskStore() = default;
  // Reads every family and task of the store into `families` (which the caller then owns),
  // in ascending id order. Directory tasks come first in each queue, then file tasks, each
  // in their stored order. Unreadable files are skipped; nothing is deleted.
  virtual Status Load(TaskStoreRestorer& restorer, TaskFamilyMap& families) = 0;
  virtual Status SaveFamily(const TaskFamily& family) = 0;
  virtual Status SaveTask(const Task& task) = 0;
  // Deletes the family file and its task files. kFalse when there was no family file.
  virtual Status DeleteFamily(std::int32_t familyId) = 0;
  // kFalse when there was no such file.
  virtual Status DeleteTask(std::int32_t familyId, std::int32_t taskId) = 0;
};

}  // namespace zeph
