// SyncConfigFile: the backup configuration file "sync.cfg" — the daily backup time and the
// list of backed-up folders — as the backup service reads and writes it.
//
// Layout (little-endian): a 20-byte backup schedule, then per folder a 1072-byte folder
// record followed by its 20-byte entry schedule.
//   schedule: five int32 — minute, hour, three further fields; -1 = "any".
//   folder record: 0 local folder path (261 UTF-16 units)   522 remote folder path
//                  1044 reserved 0   1048 local id (u64, 0 = none)   1056 remote id
//                  1064 reserved 0 (8 bytes)
//
// Writes replace the file atomically (atomic_file.h). A creation failure is logged as
// "CreateFile %s error %d" with the tag "BinaryFileTaskStore", a later write failure as
// "WriteFile error %d" with the tag "SyncTaskStoreManger".
//
// Threads: no state; the backup service serialises its calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/object_info.h"
#include "platform/status.h"

namespace zeph {

struct BackupSchedule {
  std::int32_t minute = -1;
  std::int32_t hour = -1;
  std::int32_t field3 = -1;
  std::int32_t field4 = -1;
  std::int32_t field5 = -1;

  // False while all five fields are -1.
  bool IsSet() const;
  bool operator==(const BackupSchedule&) const = default;
};

struct SyncFolderRecord {
  ContainerInfo localFolder;   // path in the local store, name and id
  ContainerInfo remoteFolder;  // path in the sync space, name and id
  BackupSchedule entrySchedule;
};

class SyncConfigFile {
 public:
  static constexpr std::size_t kScheduleSize = 20;
  static constexpr std::size_t kFolderRecordSize = 1072;

  // <data folder>/<account>/sync.cfg; empty when `account` is not a plain folder name.
  static std::filesystem::path PathForAccount(const std::string& account);

  // Writes the schedule and the entries (the folder is made, mode 0700, when missing).
  static Status Write(const std::filesystem::path& path, const BackupSchedule& schedule,
                      const std::vector<SyncFolderRecord>& entries);
  // Reads the file: kFalse (nothing changed) when it is missing or shorter than a schedule;
  // otherwise the schedule and every whole entry. An entry whose path fills its field (it
  // may have been cut when written) is dropped with a log line: it would name another
  // folder.
  static Status Read(const std::filesystem::path& path, BackupSchedule* schedule,
                     std::vector<SyncFolderRecord>* entries);
};

}  // namespace zeph
