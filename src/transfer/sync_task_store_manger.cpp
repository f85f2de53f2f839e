/*
 * Keeps one account's backup list. Load and Save translate between sync.cfg records and in-memory
 * entries; AddFolder, RemoveFolder, RemoveAllFolders and SetTime change the list and save it at
 * once. RunBackup turns each entry into a Backup family on the task manager. Local folders match
 * by exact store path or by resolved, lexically normalised file-system path with a trailing slash.
 * A Load that reads with kOk replaces schedule_ and entries_, discarding earlier changes not
 * saved.
 */
#include "transfer/sync_task_store_manger.h"

#include <cstdlib>
#include <system_error>

#include "core/data_store.h"
#include "core/log_mgr.h"
#include "core/settings_keys.h"
#include "core/store_listing.h"
#include "platform/settings_store.h"
#include "transfer/sync_directory_task.h"
#include "transfer/task_manager.h"

namespace zeph {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "SyncTaskStoreManger";
// One entry on disk: folder record plus its schedule, 1072 + 20 = 1092 bytes.
constexpr std::uintmax_t kEntryBytes =
    SyncConfigFile::kFolderRecordSize + SyncConfigFile::kScheduleSize;

std::string WithSlash(std::string path) {
  // An empty path becomes "/".
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// "/a/b/" -> "/a/", "b".
void SplitFolderPath(const std::string& path, std::string* parent, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  *parent = slash == std::string::npos ? std::string("/") : p.substr(0, slash + 1);
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

SyncTaskStoreManger::SyncTaskStoreManger(fs::path configPath, std::string account,
                                         Resolver resolve, std::function<int()> random)
    : configPath_(std::move(configPath)),
      account_(std::move(account)),
      resolve_(std::move(resolve)),
      random_(random ? std::move(random) : std::function<int()>([] { return std::rand() & 0x7FFF; })) {}

std::string SyncTaskStoreManger::Resolve(const std::string& storePath) const {
  if (!resolve_ || storePath.empty()) return {};
  std::string fsPath = resolve_(storePath);
  if (fsPath.empty()) return fsPath;
  // Normalising and adding the slash makes "/x/./y" and "/x/y/" both "/x/y/".
  return WithSlash(fs::path(fsPath).lexically_normal().string());
}

std::string SyncTaskStoreManger::settingsKey() const {
  std::string key = settings::kProductKey;
  key.push_back('\\');
  key.append(account_);
  return key;
}

void SyncTaskStoreManger::KeepDamagedCopy() {
  fs::path copy = configPath_;
  copy += ".damaged";
  std::error_code ec;
  if (fs::exists(copy, ec)) return;  // the first damaged copy is the one worth keeping
  fs::copy_file(configPath_, copy, ec);
  if (ec)
    LogError(kTag, "cannot keep the damaged %s: %s", configPath_.c_str(), ec.message().c_str());
  else
    LogWarn(kTag, "%s was damaged; a copy is kept as %s", configPath_.c_str(), copy.c_str());
}

Status SyncTaskStoreManger::Load() {
  BackupSchedule schedule;
  std::vector<SyncFolderRecord> records;
  const Status s = SyncConfigFile::Read(configPath_, &schedule, &records);
  std::error_code ec;
  const bool exists = fs::exists(configPath_, ec);
  // The file counts as damaged in three cases: it exists but Read failed; its size is not a
  // schedule plus whole entries; or Read returned fewer records than the size holds. For example,
  // 20 + 2 × 1092 = 2204 bytes expects 2 records, and 2203 bytes is damaged.
  bool damaged = exists && Failed(s);
  if (exists && Succeeded(s)) {
    const std::uintmax_t size = fs::file_size(configPath_, ec);
    if (ec || size < SyncConfigFile::kScheduleSize ||
        (size - SyncConfigFile::kScheduleSize) % kEntryBytes != 0 ||
        records.size() != (size - SyncConfigFile::kScheduleSize) / kEntryBytes)
      damaged = true;
  }
  if (damaged) KeepDamagedCopy();
  // Only an exact kOk replaces the list and time; kFalse leaves both as they were.
  if (s == kOk) {
    // A short or unreadable file leaves the list as it was.
    schedule_ = schedule;
    entries_.clear();
    for (SyncFolderRecord& r : records) {
      SyncFolderEntry e;
      e.localFolder = std::move(r.localFolder);
      e.remoteFolder = std::move(r.remoteFolder);
      e.entrySchedule = r.entrySchedule;
      entries_.push_back(std::move(e));
    }
  }
  // A missing file also leads here: a time is drawn and saving writes the file. The save's status
  // is not returned.
  if (!schedule_.IsSet()) {
    schedule_ = RandomBackupTime(random_);
    Save();
  }
  return Failed(s) ? s : kOk;
}

Status SyncTaskStoreManger::Save() {
  std::vector<SyncFolderRecord> records;
  for (const SyncFolderEntry& e : entries_) {
    SyncFolderRecord r;
    r.localFolder = e.localFolder;
    r.remoteFolder = e.remoteFolder;
    r.entrySchedule = e.entrySchedule;
    records.push_back(std::move(r));
  }
  return SyncConfigFile::Write(configPath_, schedule_, records);
}

Status SyncTaskStoreManger::AddFolder(const ContainerInfo& local, const ContainerInfo& remote) {
  const std::string folder = Resolve(local.path);
  if (folder.empty()) return kFileNotFound;
  // An entry that no longer resolves gives "", which cannot equal the non-empty folder.
  for (const SyncFolderEntry& e : entries_)
    if (e.localFolder.path == local.path || Resolve(e.localFolder.path) == folder)
      return kFileExists;
  SyncFolderEntry e;
  e.localFolder = local;
  e.remoteFolder = remote;
  // The trailing slash lets SplitFolderPath yield the folder name in RunBackup.
  e.remoteFolder.path = WithSlash(remote.path);
  // A new entry takes a copy of the current schedule.
  e.entrySchedule = schedule_;
  entries_.push_back(std::move(e));
  return Save();
}

std::size_t SyncTaskStoreManger::RemoveFolder(const std::string& folder) {
  // `folder` is normalised for the resolved comparison but compared unchanged against store paths.
  const std::string wanted = WithSlash(fs::path(folder).lexically_normal().string());
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const SyncFolderEntry& e) {
    return e.localFolder.path == folder || Resolve(e.localFolder.path) == wanted;
  });
  const std::size_t removed = before - entries_.size();
  // Nothing is written when no entry matched.
  if (removed) Save();
  return removed;
}

void SyncTaskStoreManger::RemoveAllFolders() {
  entries_.clear();
  Save();
}

Status SyncTaskStoreManger::SetTime(int hour, int minute) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return kInvalidArg;
  // The three further schedule fields go back to -1.
  schedule_ = BackupSchedule{};
  schedule_.hour = hour;
  schedule_.minute = minute;
  return Save();
}

std::vector<BackupRunEntry> SyncTaskStoreManger::RunBackup(TaskManager& manager,
                                                          DataStore& local,
                                                          DataStore& syncSpace,
                                                          SettingsStore& settings,
                                                          const LocalMinute& now,
                                                          const std::string& onlyFolder) {
  // The last-run setting is written first, even when no entry yields a family.
  settings.SetText(settingsKey(), kSyncLastTimeValue, FormatSyncTime(now));
  const std::string only =
      onlyFolder.empty() ? std::string() : WithSlash(fs::path(onlyFolder).lexically_normal().string());
  std::vector<BackupRunEntry> out;
  for (const SyncFolderEntry& e : entries_) {
    BackupRunEntry r;
    r.localFolder = Resolve(e.localFolder.path);
    r.remoteFolder = e.remoteFolder.path;
    // The match is a prefix test on normalised, slash-ended paths. onlyFolder "/d/a" matches
    // "/d/a/" and "/d/a/b/" but not "/d/ab/". With a filter set, an unresolved entry ("") never
    // matches.
    if (!only.empty() && r.localFolder.compare(0, only.size(), only) != 0) continue;
    std::error_code ec;
    if (e.disabled) {
      r.status = kFalse;
    } else if (r.localFolder.empty() || !fs::is_directory(r.localFolder, ec)) {
      r.status = kFileNotFound;
    } else {
      std::string parentPath, name;
      SplitFolderPath(e.remoteFolder.path, &parentPath, &name);
      ContainerInfo parent;
      // The remote parent must already exist in the sync space; its lookup failure becomes the
      // entry's status.
      r.status = FindStoreFolder(syncSpace, parentPath, &parent);
      if (Succeeded(r.status)) {
        ContainerInfo source = e.localFolder;
        source.name = name;  // the copy is made under the remote folder's name
        auto family = manager.CreateFamily(manager.NextFamilyId(), &local, e.localFolder.path,
                                           &syncSpace, e.remoteFolder.path, &source,
                                           FamilyKind::kBackup);
        // Set here as well; the task's prepare step sets it again.
        family->folderOverwritePolicy = FolderOverwritePolicy::kMergeAll;
        family->PushBack(std::make_unique<SyncDirectoryTask>(manager.NextTaskId(), family.get(),
                                                             manager, source, parent));
        // The family is built before the check; when a matching one is held, this one and its task
        // are dropped and the entry reports kFalse.
        if (manager.HasSameFamily(*family)) {
          r.status = kFalse;
        } else {
          // The id is taken before the move, since family is empty afterwards.
          const std::int32_t id = family->id();
          r.status = manager.AddFamily(std::move(family), false);
          if (Succeeded(r.status)) r.familyId = id;
        }
      }
    }
    // Only failing statuses are logged; every entry still appears in the result, in list order.
    if (Failed(r.status))
      LogWarn(kTag, "no backup of %s: 0x%08X", e.localFolder.path.c_str(),
              static_cast<unsigned>(r.status));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zeph
