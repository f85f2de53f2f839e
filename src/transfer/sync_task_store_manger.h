// SyncTaskStoreManger: the backed-up folders of one account and the daily backup time, kept
// in "sync.cfg" (sync_config_file.h), and the backup run that turns them into Backup
// families of the task manager.
//
// Local folders are kept by their local-store path; `resolve` turns one into its file-system
// folder ("" when it cannot be found now). Entries whose folder is missing stay in the list
// (a disk that is not mounted today comes back); runs skip them. A sync.cfg that cannot be
// read, or that holds a cut or damaged entry, is kept beside as "sync.cfg.damaged" before
// the list is written again, and the list keeps every entry that could be read.
//
// The run (RunBackup): the start time goes to the setting "Sync_LastTime" under
// "SOFTWARE\VelmorDataSMB\<account>"; then per entry, in list order, one Backup family whose
// first task is a SyncDirectoryTask, registered and saved at once, unless the manager still
// holds an unfinished family for the same folder. The families are returned Waiting; the
// owner runs the manager (Start) and follows them.
//
// Threads: one thread at a time (the owner serialises calls).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/object_info.h"
#include "platform/status.h"
#include "transfer/sync_config_file.h"
#include "transfer/sync_service.h"

namespace zeph {

class DataStore;
class SettingsStore;
class TaskManager;

constexpr const char* kSyncLastTimeValue = "Sync_LastTime";

struct SyncFolderEntry {
  ContainerInfo localFolder;   // path in the local store
  ContainerInfo remoteFolder;  // path in the sync space (ends with "/")
  BackupSchedule entrySchedule;
  std::int32_t disabled = 0;   // nonzero: skipped by runs
};

// What one run did with each entry.
struct BackupRunEntry {
  std::string localFolder;  // the file-system folder ("" when it could not be resolved)
  std::string remoteFolder;
  std::int32_t familyId = 0;  // 0 when none was made
  Status status = kOk;        // why none was made (kFalse: one still runs; kFileNotFound: gone)
};

class SyncTaskStoreManger {
 public:
  // Store path -> file-system folder with a trailing "/", or "".
  using Resolver = std::function<std::string(const std::string& storePath)>;

  // `configPath`: the account's sync.cfg; `random`: draws 0..32767 (empty: std::rand).
  SyncTaskStoreManger(std::filesystem::path configPath, std::string account, Resolver resolve,
                      std::function<int()> random = {});

  // Reads sync.cfg (see above). A fresh list without a set time gets a random one (saved).
  Status Load();
  Status Save();

  // kFileExists when the folder (resolved) is backed up already; kFileNotFound when it does
  // not resolve. Saved.
  Status AddFolder(const ContainerInfo& local, const ContainerInfo& remote);
  // Removes every entry whose resolved folder is `folder` (a file-system path) or whose
  // local-store path is `folder`. How many were removed; saved when any.
  std::size_t RemoveFolder(const std::string& folder);
  void RemoveAllFolders();
  Status SetTime(int hour, int minute);

  const std::vector<SyncFolderEntry>& entries() const { return entries_; }
  const BackupSchedule& schedule() const { return schedule_; }
  std::string Resolve(const std::string& storePath) const;
  const std::string& account() const { return account_; }
  std::string settingsKey() const;

  // The run (see above). `onlyFolder` non-empty: only the entries whose resolved folder is it
  // or lies below it. `local` is the source store, `syncSpace` the destination.
  std::vector<BackupRunEntry> RunBackup(TaskManager& manager, DataStore& local,
                                        DataStore& syncSpace, SettingsStore& settings,
                                        const LocalMinute& now,
                                        const std::string& onlyFolder = {});

 private:
  void KeepDamagedCopy();

  const std::filesystem::path configPath_;
  const std::string account_;
  const Resolver resolve_;
  const std::function<int()> random_;
  BackupSchedule schedule_;
  std::vector<SyncFolderEntry> entries_;
};

}  // namespace zeph
