// DirectoryTask: transfers one folder level. It makes the folder at the destination (create
// step), lists the source folder, and queues one task per child into its own family: a
// DirectoryTask per sub-folder at the head of the queue, a FileTask per file at the tail
// (queue step). A whole tree therefore goes as a chain of directory tasks, walked depth-first
// before any file moves. Both directions work alike, since both sides are data stores.
//
// walkMode: 0 the folder is still to be made; 1 made, children still to be queued; 2 marks a
// sync directory task. A restored task at 1 only queues the children.
//
// An existing destination folder is an Error 0x80070050 for the host to decide on, unless the
// family's folderOverwritePolicy says to merge (MergeOnce is used up by one folder). A source
// folder that has gone is reported as 0x80070002 and the task is dropped unless the host
// stops the family.
//
// Threads: Execute / Cancel / Finish on the family's executor thread; store results complete
// on the stores' threads. Record() follows task.h.
#pragma once

#include <cstdint>
#include <memory>

#include "core/object_info.h"
#include "platform/status.h"
#include "transfer/task.h"

namespace zeph {

class TaskHost;

class DirectoryTask : public Task {
 public:
  static constexpr std::int32_t kWalkCreate = 0;
  static constexpr std::int32_t kWalkQueue = 1;
  static constexpr std::int32_t kWalkSync = 2;

  DirectoryTask(std::int32_t id, TaskFamily* family, TaskHost& host,
                const ContainerInfo& sourceFolder, const ContainerInfo& destinationParent);
  // A task from its stored record.
  static std::unique_ptr<DirectoryTask> Restore(TaskFamily* family, TaskHost& host,
                                                const TaskRecord& record);
  ~DirectoryTask() override;

  std::int32_t Execute(Event& stopEvent) override;
  std::int32_t Cancel(Event& stopEvent) override;
  std::int32_t Finish(Event&) override { return 1; }
  TaskRecord Record() const override;

  const ContainerInfo& sourceFolder() const { return sourceFolder_; }
  const ContainerInfo& destinationParent() const { return destinationParent_; }
  const ContainerInfo& createdFolder() const { return createdFolder_; }
  std::int32_t walkMode() const { return walkMode_; }

 protected:
  DirectoryTask(TaskKind kind, std::int32_t id, TaskFamily* family, TaskHost& host,
                const ContainerInfo& sourceFolder, const ContainerInfo& destinationParent);
  TaskAction Report(TaskEvent event, std::int64_t value = 0);
  TaskHost& host() { return host_; }
  void Delete();
  // Hooks of the queue step: the task for a sub-folder (a DirectoryTask by default) and
  // whether a file is queued at all (always by default).
  virtual std::unique_ptr<Task> MakeFolderTask(std::int32_t id, const ContainerInfo& sub);
  virtual bool WantsFile(const ItemInfo&) { return true; }

  ContainerInfo sourceFolder_;
  ContainerInfo destinationParent_;
  ContainerInfo createdFolder_;
  std::int32_t walkMode_ = kWalkCreate;

 private:
  // kOk, or the failure to report.
  Status CreateFolder(Event& stop);
  // Makes sure every folder from the store's root down to the source folder is listed.
  Status ListSourcePath(Event& stop);
  // Lists the folder and queues its children: kOk, or the failure to report.
  Status QueueChildren(Event& stop);

  TaskHost& host_;
};

// The task of a stored record of kind 1 (DirectoryTask) or 2 (FileTask), for a front end's
// TaskStoreRestorer::RestoreTask; null for any other kind.
std::unique_ptr<Task> RestoreTransferTask(TaskFamily& family, TaskHost& host,
                                          const TaskRecord& record);

}  // namespace zeph
