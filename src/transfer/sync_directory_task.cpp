/*
 * Runs the backup form of a directory task. Before the inherited folder walk, it lists the
 * destination folder's files once. Each local file is then checked against that listing, so only
 * missing, newer or unfinished copies get a file task. Execute repeats the prepare step while
 * walkMode_ is kWalkSync, then switches to kWalkCreate and hands over to DirectoryTask::Execute.
 * Sub-folders get their own SyncDirectoryTask under this level's createdFolder_, so each level
 * lists its own destination folder.
 */
#include "transfer/sync_directory_task.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/data_store.h"
#include "core/log_mgr.h"
#include "core/store_listing.h"
#include "transfer/task_family.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"

namespace zeph {

namespace {

constexpr const char* kTag = "SyncDirectoryTask";
// The pause between prepare attempts after an error report that neither stops nor skips; a stop
// during the wait ends Execute at once.
constexpr std::chrono::milliseconds kRetryWait{200};
// The file-time count (100 ns units since 1601) at the Unix epoch; subtracting it and dividing by
// 10^7 gives time_t seconds.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000LL;

}  // namespace

SyncDirectoryTask::SyncDirectoryTask(std::int32_t id, TaskFamily* family, TaskHost& host,
                                     const ContainerInfo& sourceFolder,
                                     const ContainerInfo& destinationParent)
    : DirectoryTask(TaskKind::kSyncDirectoryTask, id, family, host, sourceFolder,
                    destinationParent) {
  // A new sync task starts with the prepare step, so it lists the destination before anything is
  // made.
  walkMode_ = kWalkSync;
}

SyncDirectoryTask::~SyncDirectoryTask() = default;

std::string SyncDirectoryTask::LocalTimeText(std::int64_t fileTime) {
  // Whole seconds since 1970: kUnixEpochFileTime + 25000000 gives 2 s, and the fraction is
  // dropped.
  std::time_t seconds = static_cast<std::time_t>((fileTime - kUnixEpochFileTime) / 10000000LL);
  // A time before 1970 would give a negative count, so the current time is used, as it is when
  // localtime_r fails below.
  if (fileTime < kUnixEpochFileTime) seconds = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) {
    seconds = std::time(nullptr);
    localtime_r(&seconds, &tm);
  }
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool SyncDirectoryTask::NeedsUpload(const ItemInfo& local, const ItemInfo* remote) {
  if (!remote) return true;
  if (remote->inState1) return true;
  // The text is fixed-width and zero-padded, so string order matches time order for four-digit
  // years. Differences under a second vanish, so a copy stamped in the same second counts as
  // current.
  return LocalTimeText(local.modifyTime) > LocalTimeText(remote->modifyTime);
}

Status SyncDirectoryTask::Prepare() {
  // Cleared first, so a retried prepare keeps nothing from an earlier attempt.
  remoteFiles_.clear();
  DataStore& dest = *family()->destination();
  // With no name set, the last component of the source path names the destination folder.
  const std::string& name =
      sourceFolder_.name.empty() ? LastPathComponent(sourceFolder_.path) : sourceFolder_.name;
  std::string path = destinationParent_.path;
  path.append(name);
  path.push_back('/');
  std::vector<std::unique_ptr<ObjectInfo>> children;
  const Status s = ListStoreFolder(dest, path, &children);
  if (s == kFileNotFound) return kOk;  // made by the next step; everything goes
  if (Failed(s)) return s;
  // Only items are kept, keyed by name; a later child with the same name replaces an earlier one.
  for (auto& child : children) {
    if (child->type() != ObjectType::kItem) continue;
    auto& file = static_cast<ItemInfo&>(*child);
    remoteFiles_[file.name] = file;
  }
  return kOk;
}

std::int32_t SyncDirectoryTask::Execute(Event& stop) {
  while (walkMode_ == kWalkSync) {
    if (stop.IsSet()) return 0;
    const Status s = Prepare();
    // Checked again after the listing, which may take long; its result is dropped on stop.
    if (stop.IsSet()) return 0;
    if (Succeeded(s)) {
      walkMode_ = kWalkCreate;
      // A backup merges into the folder of earlier runs.
      family()->folderOverwritePolicy = FolderOverwritePolicy::kMergeAll;
      Report(TaskEvent::kProgress, 0);
      break;
    }
    // Any action other than stop or skip falls through to a wait and another attempt.
    const TaskAction action = Report(TaskEvent::kError, s);
    if (action == TaskAction::kStop) {
      stop.Set();
      return 0;
    }
    if (action == TaskAction::kSkip) {
      // Skip deletes the task's record and counts as done (1) without walking the folder.
      Delete();
      Report(TaskEvent::kFinished);
      return 1;
    }
    if (stop.Wait(kRetryWait)) return 0;
  }
  // Also reached straight away when walkMode_ was past the prepare step at entry.
  return DirectoryTask::Execute(stop);
}

std::unique_ptr<Task> SyncDirectoryTask::MakeFolderTask(std::int32_t id,
                                                        const ContainerInfo& sub) {
  // Children go under the folder this level made, not under destinationParent_.
  return std::make_unique<SyncDirectoryTask>(id, family(), host(), sub, createdFolder_);
}

bool SyncDirectoryTask::WantsFile(const ItemInfo& file) {
  std::string remotePath = createdFolder_.path;
  remotePath.append(file.name);
  auto it = remoteFiles_.find(file.name);
  const ItemInfo* remote = it == remoteFiles_.end() ? nullptr : &it->second;
  // remote is null when the listing had no file of that name, or when the folder did not exist
  // yet.
  if (!NeedsUpload(file, remote)) return false;
  if (!remote) {
    LogInfo(kTag, "can't find in server, create file task %s", remotePath.c_str());
  } else {
    LogInfo(kTag, "local file has been updated, create file task: %s, local: %s, remote: %s, "
                  "complete: %d",
            remotePath.c_str(), LocalTimeText(file.modifyTime).c_str(),
            LocalTimeText(remote->modifyTime).c_str(), remote->inState1);
  }
  return true;
}

std::int32_t SyncDirectoryTask::Cancel(Event& stop) {
  // Returns 0 with the record untouched when stop is already set.
  if (stop.IsSet()) return 0;
  Delete();
  Report(TaskEvent::kFinished);
  return 1;
}

}  // namespace zeph
