/*
 * Reads and writes one account's backup configuration as a flat little-endian file: a schedule
 * block, then one fixed-size entry per folder. Each entry is a folder record followed by that
 * folder's schedule. Write lays out the whole buffer and hands it to WriteFileAtomically; Read
 * loads at most kMaxFile bytes and parses the entries back, skipping any it cannot rely on.
 */
#include "transfer/sync_config_file.h"

#include <cerrno>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "transfer/atomic_file.h"
#include "transfer/binary_file_task_store.h"
#include "transfer/task_store_records.h"
#include "transfer/utf16_text.h"

namespace zeph {

namespace fs = std::filesystem;

namespace {

// Byte offsets inside a folder record; the reserved fields are written as zero and never read.
constexpr std::size_t kLocalPath = 0, kRemotePath = 522, kReserved1 = 1044, kLocalId = 1048,
                      kRemoteId = 1056, kReserved2 = 1064;
constexpr std::size_t kEntrySize = SyncConfigFile::kFolderRecordSize + SyncConfigFile::kScheduleSize;
// Far more folders than anyone backs up; bounds what a damaged file can make us allocate.
constexpr std::size_t kMaxFile = 16u * 1024 * 1024;

// Least significant byte first, whatever the host's byte order.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // Only the top byte is cast before the shift by 24, since the int that a uint8_t promotes to may
  // not hold it.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// The schedule is five 32-bit fields in this fixed order; GetSchedule reads them back in the same
// order.
void PutSchedule(std::uint8_t* p, const BackupSchedule& s) {
  const std::int32_t f[5] = {s.minute, s.hour, s.field3, s.field4, s.field5};
  for (int i = 0; i < 5; ++i) Put32(p + 4 * i, static_cast<std::uint32_t>(f[i]));
}
BackupSchedule GetSchedule(const std::uint8_t* p) {
  BackupSchedule s;
  std::int32_t* f[5] = {&s.minute, &s.hour, &s.field3, &s.field4, &s.field5};
  for (int i = 0; i < 5; ++i) *f[i] = static_cast<std::int32_t>(Get32(p + 4 * i));
  return s;
}

}  // namespace

// -1 in every field means no schedule.
bool BackupSchedule::IsSet() const {
  return minute != -1 || hour != -1 || field3 != -1 || field4 != -1 || field5 != -1;
}

fs::path SyncConfigFile::PathForAccount(const std::string& account) {
  // Accounts that are not plain folder names get an empty path, which Read and Write reject with
  // kInvalidName.
  if (!BinaryFileTaskStore::IsPlainFolderName(account)) return fs::path();
  return AppPaths::DataDir() / account / "sync.cfg";
}

Status SyncConfigFile::Write(const fs::path& path, const BackupSchedule& schedule,
                             const std::vector<SyncFolderRecord>& entries) {
  if (path.empty()) return kInvalidName;
  // A failure to create the directory is only logged; the write is still attempted and reports its
  // own error.
  Status made = MakeDirectories(path.parent_path(), 0700);
  if (Failed(made))
    LogError("BinaryFileTaskStore", "SHPathPrepareForWrite %s error 0x%08X",
             path.parent_path().c_str(), static_cast<unsigned>(made));
  // The buffer starts zeroed, so bytes that no field sets stay zero.
  std::vector<std::uint8_t> bytes(kScheduleSize + entries.size() * kEntrySize, 0);
  PutSchedule(bytes.data(), schedule);
  std::uint8_t* p = bytes.data() + kScheduleSize;
  for (const SyncFolderRecord& e : entries) {
    WriteUtf16Field(e.localFolder.path, p + kLocalPath, taskfile::kTextUnits);
    WriteUtf16Field(e.remoteFolder.path, p + kRemotePath, taskfile::kTextUnits);
    Put32(p + kReserved1, 0);
    Put64(p + kLocalId, IdAsUint64(e.localFolder.id));
    Put64(p + kRemoteId, IdAsUint64(e.remoteFolder.id));
    Put64(p + kReserved2, 0);
    PutSchedule(p + kFolderRecordSize, e.entrySchedule);
    p += kEntrySize;
  }
  AtomicWriteResult r = WriteFileAtomically(path, bytes.data(), bytes.size());
  if (r.failedStep == AtomicWriteStep::kCreate)
    LogError("BinaryFileTaskStore", "CreateFile %s error %d", path.c_str(), r.error);
  else if (Failed(r.status))
    LogError("SyncTaskStoreManger", "WriteFile error %d", r.error);
  return r.status;
}

Status SyncConfigFile::Read(const fs::path& path, BackupSchedule* schedule,
                            std::vector<SyncFolderRecord>* entries) {
  entries->clear();
  if (path.empty()) return kInvalidName;
  std::vector<std::uint8_t> bytes;
  Status s = ReadWholeFile(path, kMaxFile, &bytes);
  // A missing file is not an error: the result is kFalse with no entries and the schedule
  // untouched.
  if (s == StatusFromErrno(ENOENT)) return kFalse;
  if (Failed(s)) {
    LogWarn("SyncTaskStoreManger", "cannot read %s: 0x%08X", path.c_str(),
            static_cast<unsigned>(s));
    return s;
  }
  // A file too short for the schedule gives kFalse and leaves the schedule untouched.
  if (bytes.size() < kScheduleSize) return kFalse;
  *schedule = GetSchedule(bytes.data());
  // Trailing bytes shorter than a whole entry are ignored.
  for (std::size_t off = kScheduleSize; off + kEntrySize <= bytes.size(); off += kEntrySize) {
    const std::uint8_t* p = bytes.data() + off;
    bool localFull = false, remoteFull = false;
    SyncFolderRecord e;
    e.localFolder.path = ReadUtf16Field(p + kLocalPath, taskfile::kTextUnits, &localFull);
    e.remoteFolder.path = ReadUtf16Field(p + kRemotePath, taskfile::kTextUnits, &remoteFull);
    // A path field reported as full may have lost its end, so the entry is dropped rather than
    // kept with a shortened path.
    if (localFull || remoteFull) {
      LogWarn("SyncTaskStoreManger", "dropping a backup entry whose path may have been cut");
      continue;
    }
    e.localFolder.name = LastPathComponent(e.localFolder.path);
    e.remoteFolder.name = LastPathComponent(e.remoteFolder.path);
    // A zero id leaves the record's id as default-constructed.
    if (std::uint64_t id = Get64(p + kLocalId)) e.localFolder.id = id;
    if (std::uint64_t id = Get64(p + kRemoteId)) e.remoteFolder.id = id;
    e.entrySchedule = GetSchedule(p + kFolderRecordSize);
    entries->push_back(std::move(e));
  }
  return kOk;
}

}  // namespace zeph
