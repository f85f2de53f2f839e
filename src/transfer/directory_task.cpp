/*
 * Runs one folder of a transfer family in two phases kept in walkMode_. First it creates the
 * matching folder under destinationParent_ on the destination store and saves itself, so a restart
 * skips that step. Then it loads the source folder's contents and queues one task per child into
 * the family. Subfolders become new DirectoryTasks at the family's front and files become
 * FileTasks at its back, each saved to the task store as it is queued. Every error goes to the
 * host through Report, whose answer stops the family, skips the task or lets it retry after
 * kRetryWait.
 */
#include "transfer/directory_task.h"

#include <chrono>

#include "core/data_store.h"
#include "core/log_mgr.h"
#include "transfer/file_task.h"
#include "transfer/store_call.h"
#include "transfer/task_family.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"
#include "transfer/task_store_records.h"

namespace zeph {

namespace {

constexpr const char* kTag = "DirectoryTask";
constexpr std::chrono::milliseconds kRetryWait{200};

// The merge decision for one existing folder: MergeOnce is used up.
bool TakeMergeFlag(TaskFamily& family) {
  // Example: with kMergeOnce, the first caller swaps it to kAsk and gets true, and later callers
  // see kAsk and get false. kMergeAll gives true every time without change.
  FolderOverwritePolicy once = FolderOverwritePolicy::kMergeOnce;
  if (family.folderOverwritePolicy.compare_exchange_strong(once, FolderOverwritePolicy::kAsk))
    return true;
  return family.folderOverwritePolicy.load() == FolderOverwritePolicy::kMergeAll;
}

}  // namespace

DirectoryTask::DirectoryTask(std::int32_t id, TaskFamily* family, TaskHost& host,
                             const ContainerInfo& sourceFolder,
                             const ContainerInfo& destinationParent)
    : DirectoryTask(TaskKind::kDirectoryTask, id, family, host, sourceFolder,
                    destinationParent) {}

DirectoryTask::DirectoryTask(TaskKind kind, std::int32_t id, TaskFamily* family,
                             TaskHost& host, const ContainerInfo& sourceFolder,
                             const ContainerInfo& destinationParent)
    : Task(kind, id, family),
      sourceFolder_(sourceFolder),
      destinationParent_(destinationParent),
      host_(host) {}

DirectoryTask::~DirectoryTask() = default;

// walkMode_ and createdFolder_ come back from the record, so a task saved in the queue phase does
// not create its folder again.
std::unique_ptr<DirectoryTask> DirectoryTask::Restore(TaskFamily* family, TaskHost& host,
                                                      const TaskRecord& record) {
  const DirectoryTaskRecord& d = record.directory;
  auto task = std::make_unique<DirectoryTask>(record.taskId, family, host, d.sourceFolder,
                                              d.destinationParent);
  task->walkMode_ = d.walkMode;
  task->createdFolder_ = d.createdFolder;
  return task;
}

std::unique_ptr<Task> RestoreTransferTask(TaskFamily& family, TaskHost& host,
                                          const TaskRecord& record) {
  // Only directory and file tasks are rebuilt; any other kind yields null.
  switch (record.kind) {
    case TaskKind::kDirectoryTask:
      return DirectoryTask::Restore(&family, host, record);
    case TaskKind::kFileTask:
      return FileTask::Restore(&family, host, record);
    default:
      return nullptr;
  }
}

TaskRecord DirectoryTask::Record() const {
  TaskRecord r = BaseRecord();
  r.directory.sourceFolder = sourceFolder_;
  r.directory.destinationParent = destinationParent_;
  r.directory.createdFolder = createdFolder_;
  r.directory.walkMode = walkMode_;
  return r;
}

TaskAction DirectoryTask::Report(TaskEvent event, std::int64_t value) {
  // The folder's own name is used when it is set; otherwise the last component of its path is
  // used.
  const std::string& name =
      sourceFolder_.name.empty() ? LastPathComponent(sourceFolder_.path) : sourceFolder_.name;
  return host_.OnTaskEvent(this, event, value, name);
}

void DirectoryTask::Delete() { host_.store().DeleteTask(family()->id(), id()); }

// Returns 1 when the task has finished and its record is gone, and 0 when stopped.
std::int32_t DirectoryTask::Execute(Event& stop) {
  while (!stop.IsSet()) {
    Status s = kOk;
    bool dropWhenNotStopped = false;
    if (walkMode_ == kWalkCreate) {
      s = CreateFolder(stop);
      if (stop.IsSet()) return 0;
      if (Succeeded(s)) {
        Report(TaskEvent::kProgress, 0);
        // The mode changes and is saved before queuing, so the folder is created once, even across
        // restarts.
        walkMode_ = kWalkQueue;
        host_.store().SaveTask(*this);
        continue;
      }
    } else {
      s = ListSourcePath(stop);
      if (Succeeded(s)) s = QueueChildren(stop);
      if (stop.IsSet()) return 0;
      if (Succeeded(s)) {
        // The record is removed only after QueueChildren has saved every child record.
        Delete();
        Report(TaskEvent::kFinished);
        return 1;
      }
      // The folder has gone: the task is dropped unless the family stops.
      dropWhenNotStopped = s == kFileNotFound;
    }
    const TaskAction action = Report(TaskEvent::kError, s);
    if (action == TaskAction::kStop) {
      stop.Set();
      return 0;
    }
    if (action == TaskAction::kSkip || dropWhenNotStopped) {
      Delete();
      Report(TaskEvent::kFinished);
      return 1;
    }
    // When Wait reports the stop event during the pause, the task ends unfinished; otherwise the
    // loop retries.
    if (stop.Wait(kRetryWait)) return 0;
  }
  return 0;
}

Status DirectoryTask::CreateFolder(Event& stop) {
  DataStore& dest = *family()->destination();
  // Example: a source named Photos under a destination parent with the path /Backup/ gives
  // /Backup/Photos/, with id 0 and the parent's privilege.
  createdFolder_ = sourceFolder_;
  if (createdFolder_.name.empty()) createdFolder_.name = LastPathComponent(sourceFolder_.path);
  createdFolder_.id = std::uint64_t{0};
  createdFolder_.path = destinationParent_.path + createdFolder_.name + "/";
  createdFolder_.privilege = destinationParent_.privilege;
  createdFolder_.spaceKind = ContainerKind::kOrdinary;
  // The flag is taken before the request, so a MergeOnce grant is spent by this folder whether or
  // not the folder already exists.
  const bool merge = TakeMergeFlag(*family());
  const ContainerInfo parent = destinationParent_;
  const ContainerInfo folder = createdFolder_;
  RefPtr<AsyncResult> r;
  Status s = StartAndWait(dest, stop, [&](AsyncResultOut o) {
    return dest.remote().CreateContainer(parent, folder, o);
  }, &r);
  if (s == kAborted) return s;
  if (Succeeded(s)) {
    // The raw status is read before EndCreateContainer takes the result, because the merge test
    // needs to know whether the folder already existed.
    const Status raw = PeekStatus<CreateContainerTuple>(*r);
    s = dest.EndCreateContainer(parent, createdFolder_, std::move(r));
    if (raw == kFileExists && !merge) s = kFileExists;  // the host decides on it
  }
  // kStarted is reported after every attempt that was not aborted, whether it succeeded or not.
  Report(TaskEvent::kStarted);
  return s;
}

Status DirectoryTask::ListSourcePath(Event& stop) {
  DataStore& source = *family()->source();
  const std::string rootPath = source.RootInfo().path;
  const std::string& target = sourceFolder_.path;
  // A target outside the source root cannot be reached and counts as gone.
  if (target.compare(0, rootPath.size(), rootPath) != 0) return kFileNotFound;
  // Every folder from the root down to the source folder itself, in order.
  std::string path = rootPath;
  while (true) {
    if (!source.IsListed(path)) {
      ContainerInfo folder;
      if (!source.LookupContainerInfo(path, &folder)) return kFileNotFound;
      // Each unlisted folder gets up to two listing requests. If it is still unlisted after them,
      // the walk fails with kFileNotFound.
      for (int attempt = 0; attempt < 2 && !source.IsListed(path); ++attempt) {
        RefPtr<AsyncResult> r;
        Status s = StartAndWait(source, stop, [&](AsyncResultOut o) {
          return source.remote().ListSubContainersAndItemCount(folder, o);
        }, &r);
        if (s == kAborted) return s;
        if (Succeeded(s)) source.EndListSubContainersAndItemCount(folder, std::move(r));
      }
      if (!source.IsListed(path)) return kFileNotFound;
    }
    // The walk ends once the current path is at least as long as the target.
    if (path.size() >= target.size()) return kOk;
    // The next folder on the way is the listed child whose path begins the target. Names
    // may hold "/" (a volume is "NAME (mount path)"), so the target is not split at "/".
    ContainerInfo current;
    if (!source.LookupContainerInfo(path, &current)) return kFileNotFound;
    const ChildCounts counts = source.GetChildCounts(current);  // listed: no request
    if (Failed(counts.status)) return counts.status;
    std::string next;
    for (std::int32_t p = 0; p < counts.containers; ++p) {
      ChildInfo child = source.GetChildInfo(current, p);
      if (Failed(child.status)) return child.status;
      const std::string& childPath = static_cast<const ContainerInfo&>(*child.info).path;
      // The longest child path that begins the target is chosen, so when two siblings' paths both
      // prefix it, the deeper match wins.
      if (childPath.size() > next.size() && target.compare(0, childPath.size(), childPath) == 0)
        next = childPath;
    }
    if (next.empty()) return kFileNotFound;
    path = std::move(next);
  }
}

Status DirectoryTask::QueueChildren(Event& stop) {
  DataStore& source = *family()->source();
  ContainerInfo folder;
  if (!source.LookupContainerInfo(sourceFolder_.path, &folder)) return kFileNotFound;
  ChildCounts counts = source.GetChildCounts(folder);
  if (Failed(counts.status)) return counts.status;
  // Missing items are requested in one call, sized by the item count from GetChildCounts and in
  // the store's sort order. The counts are then read again before queuing.
  if (!source.AreAllItemsLoaded(folder)) {
    const std::int32_t files = counts.items;
    const ItemSortOrder order = source.sortOrder();
    RefPtr<AsyncResult> r;
    Status s = StartAndWait(source, stop, [&](AsyncResultOut o) {
      return source.remote().ListSubItems(folder, 0, files, order, o);
    }, &r);
    if (Failed(s)) return s;
    s = source.EndListSubItems(folder, 0, files, std::move(r), false);
    if (Failed(s)) return s;
    // A folder still incomplete after the request counts as gone, which lets Execute drop the task
    // unless the host stops the family.
    if (!source.AreAllItemsLoaded(folder)) return kFileNotFound;
    counts = source.GetChildCounts(folder);
    if (Failed(counts.status)) return counts.status;
  }
  const std::int32_t total = counts.containers + counts.items;
  for (std::int32_t i = 0; i < total; ++i) {
    ChildInfo child = source.GetChildInfo(folder, i);
    if (Failed(child.status) || !child.info) {
      LogWarn(kTag, "task %d: child %d of %s unreadable: 0x%08X", id(), i,
              sourceFolder_.path.c_str(), static_cast<unsigned>(child.status));
      // Queuing stops at the first unreadable child; tasks already queued stay in the family.
      break;
    }
    if (child.info->type() == ObjectType::kContainer) {
      const auto& sub = static_cast<const ContainerInfo&>(*child.info);
      std::unique_ptr<Task> task = MakeFolderTask(host_.NextTaskId(), sub);
      // The raw pointer is taken before ownership moves to the family, so the task can still be
      // saved afterwards.
      Task* raw = task.get();
      family()->PushFront(std::move(task));
      host_.store().SaveTask(*raw);
    } else {
      auto& file = static_cast<ItemInfo&>(*child.info);
      if (!WantsFile(file)) continue;
      auto task =
          std::make_unique<FileTask>(host_.NextTaskId(), family(), host_, file, createdFolder_);
      Task* raw = task.get();
      family()->PushBack(std::move(task));
      host_.store().SaveTask(*raw);
    }
  }
  return kOk;
}

std::unique_ptr<Task> DirectoryTask::MakeFolderTask(std::int32_t id, const ContainerInfo& sub) {
  return std::make_unique<DirectoryTask>(id, family(), host_, sub, createdFolder_);
}

std::int32_t DirectoryTask::Cancel(Event& stop) {
  if (stop.IsSet()) return 0;
  // A destination folder to remove exists only after the create phase. A failed delete is not
  // reported.
  if (walkMode_ != kWalkCreate) {
    DataStore& dest = *family()->destination();
    const ContainerInfo folder = createdFolder_;
    RefPtr<AsyncResult> r;
    if (Succeeded(StartAndWait(dest, stop, [&](AsyncResultOut o) {
          return dest.remote().DeleteContainer(folder, o);
        }, &r)))
      dest.EndDeleteContainer(folder, std::move(r));
    if (stop.IsSet()) return 0;
  }
  Delete();
  Report(TaskEvent::kFinished);
  return 1;
}

}  // namespace zeph
