// Task: one unit of work of a transfer family (one file, one folder level, one folder
// compared for backup), and TaskRecord, the fields of a task that the task store keeps.
//
// Ownership: a task is owned by its family (queued, or held as the family's current task);
// it keeps a non-owning pointer to that family, which outlives it.
//
// Threads: a task is run by one executor thread at a time (Execute / Cancel / Finish). Its
// own fields are not synchronised: Record() and SourceBytes() are called by the thread that
// owns the task at that moment (the executor while it runs, the manager while it is
// queued). Operations return status-like int32 results and never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object_info.h"
#include "platform/event.h"
#include "transfer/task_enums.h"

namespace zeph {

class TaskFamily;

// The stored fields of a directory or sync directory task (kinds 1 and 3).
struct DirectoryTaskRecord {
  ContainerInfo sourceFolder;       // the folder to transfer, in the family's source store
  ContainerInfo destinationParent;  // where the new folder goes
  ContainerInfo createdFolder;      // the folder made at the destination
  // 0 the folder is still to be made; 1 made, children still to be queued; 2 a sync
  // directory task still to prepare.
  std::int32_t walkMode = 0;
};

// The stored fields of a file task (kind 2).
struct FileTaskRecord {
  // The transfer token travels in `versionId` (a std::string): of sourceFile for a Download
  // family, of destinationFile otherwise.
  ItemInfo sourceFile;
  ContainerInfo destinationFolder;
  ItemInfo destinationFile;
  std::int32_t step = 0;  // 0 Open, 1 Create, 2 Created, 3 Complete, 4 Transfer
  std::uint32_t blockSize = 32768;
  // One entry per block: true = still to transfer.
  std::vector<bool> pendingBlocks;
};

// What the task store writes for one task. `directory` is used for kinds 1 and 3, `file`
// for kind 2; the other member stays default.
struct TaskRecord {
  TaskKind kind = TaskKind::kFileTask;
  std::int32_t familyId = 0;
  std::int32_t taskId = 0;
  DirectoryTaskRecord directory;
  FileTaskRecord file;
};

class Task {
 public:
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Does the work. Nonzero when the task is done (finished or skipped), 0 when the stop
  // event interrupted it or it stopped the family. Polls `stopEvent` before each step.
  virtual std::int32_t Execute(Event& stopEvent) = 0;
  // Runs instead of Execute when the family is canceling: undoes what the task made at the
  // destination, deletes its record from the store and reports Finished. Nonzero when done.
  virtual std::int32_t Cancel(Event& stopEvent) = 0;
  // Called after every Execute or Cancel (closes what the task still holds open).
  virtual std::int32_t Finish(Event& stopEvent) = 0;
  // The fields the task store keeps of this task: kind(), id(), the family's id and the
  // record of the kind.
  virtual TaskRecord Record() const = 0;
  // Bytes of the file this task moves (the source size of a file task); 0 for folders.
  virtual std::int64_t SourceBytes() const { return 0; }

  TaskKind kind() const { return kind_; }
  std::int32_t id() const { return id_; }
  TaskFamily* family() const { return family_; }

  // Chunk-level failure counter of a file task; 0 at creation, not stored.
  std::uint32_t failureCount = 0;

 protected:
  Task(TaskKind kind, std::int32_t id, TaskFamily* family)
      : kind_(kind), id_(id), family_(family) {}
  // A record with kind(), id() and the family's id filled in.
  TaskRecord BaseRecord() const;

 private:
  const TaskKind kind_;
  const std::int32_t id_;
  TaskFamily* const family_;
};

}  // namespace zeph
