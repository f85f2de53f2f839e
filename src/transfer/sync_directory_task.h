// SyncDirectoryTask: one folder level of a backup run. It works like a DirectoryTask (make
// the folder at the destination, then queue one task per child) with a prepare step in
// front: the destination folder's files are listed first, and a local file is queued only
// when the destination lacks it, holds an older copy (modification times compared to the
// second, in local time) or holds an unfinished one (inState1). Sub-folders become
// SyncDirectoryTasks of their own.
//
// walkMode: 2 prepare (list the destination folder), then 0 and 1 as in DirectoryTask. An
// existing destination folder is always merged into (a backup goes into the same folder
// every day).
//
// A backup never deletes: Cancel drops the task without touching the destination, even
// after the folder was made, since the folder may hold the copies of earlier runs.
//
// Threads: as DirectoryTask. The listed destination files belong to the task object and are
// only used on its executor thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "transfer/directory_task.h"

namespace zeph {

class SyncDirectoryTask : public DirectoryTask {
 public:
  SyncDirectoryTask(std::int32_t id, TaskFamily* family, TaskHost& host,
                    const ContainerInfo& sourceFolder, const ContainerInfo& destinationParent);
  ~SyncDirectoryTask() override;

  std::int32_t Execute(Event& stopEvent) override;
  std::int32_t Cancel(Event& stopEvent) override;

  // "%04d-%02d-%02d %02d:%02d:%02d" in local time of a file time (100 ns since 1601); the
  // current time when the conversion fails.
  static std::string LocalTimeText(std::int64_t fileTime);
  // The queue decision for a local file against the destination's copy (null: none).
  static bool NeedsUpload(const ItemInfo& local, const ItemInfo* remote);

 protected:
  std::unique_ptr<Task> MakeFolderTask(std::int32_t id, const ContainerInfo& sub) override;
  bool WantsFile(const ItemInfo& file) override;

 private:
  // Lists the destination folder's files into remoteFiles_: kOk (also when the folder does
  // not exist yet), or the failure to report.
  Status Prepare();

  std::map<std::string, ItemInfo> remoteFiles_;  // by name
};

}  // namespace zeph
