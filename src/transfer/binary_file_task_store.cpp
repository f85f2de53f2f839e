/*
 * Keeps each task family and each task as its own binary file in one folder, named from their
 * numeric ids and written with WriteFileAtomically. Saves and deletes lock a stripe mutex picked
 * by the ids, so work on one file is serialised while other files proceed. Load first removes
 * leftover temporary files. It then restores families in id order, and after them tasks in
 * (family, task) order, because a task is restored only into a family already in the map. Family
 * passwords are enciphered in the saved copy and deciphered on load, and every plain copy held in
 * a record is wiped after use.
 */
#include "transfer/binary_file_task_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "security/crypto_api.h"
#include "transfer/atomic_file.h"

namespace zeph {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "BinaryFileTaskStore";

// Zeroes through a volatile pointer, so the stores are not dropped as dead writes before the
// buffer is freed.
void Wipe(void* p, std::size_t n) {
  volatile std::uint8_t* b = static_cast<volatile std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

// Parses a whole decimal int32 (optional '-') and requires the canonical spelling, so that
// "07" and "7" never name the same record twice.
bool ParseId(std::string_view text, std::int32_t* out) {
  // Example: "07" parses to 7, but to_string gives "7", so it is refused. "-0" fails the same way,
  // and from_chars itself rejects a leading '+'.
  if (text.empty()) return false;
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  if (std::to_string(v) != text) return false;
  *out = v;
  return true;
}

struct DirEntry {
  std::string name;
  std::uintmax_t size = 0;
};

// The regular files of `folder` (symbolic links and folders left out).
Status ListFiles(const fs::path& folder, std::vector<DirEntry>* out) {
  std::error_code ec;
  // Only a failure to open the folder is returned. An error while iterating ends the list early
  // with kOk, and entries whose status or size cannot be read are skipped.
  fs::directory_iterator it(folder, ec);
  if (ec) return StatusFromErrno(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    std::uintmax_t size = it->file_size(sec);
    if (sec) continue;
    out->push_back(DirEntry{it->path().filename().string(), size});
  }
  return kOk;
}

// Names the failing step and its errno; a result with kNone logs nothing.
void LogWriteFailure(const fs::path& path, const AtomicWriteResult& r) {
  switch (r.failedStep) {
    case AtomicWriteStep::kCreate:
      LogError(kTag, "CreateFile %s error %d", path.c_str(), r.error);
      break;
    case AtomicWriteStep::kWrite:
      LogError(kTag, "WriteFile error %d (%s)", r.error, path.c_str());
      break;
    case AtomicWriteStep::kRename:
      LogError(kTag, "rename onto %s error %d", path.c_str(), r.error);
      break;
    case AtomicWriteStep::kNone:
      break;
  }
}

}  // namespace

bool BinaryFileTaskStore::IsPlainFolderName(const std::string& name) {
  // Refuses ".", "..", the empty name and names holding a separator or NUL, so the account name
  // stays one folder level under TaskStore.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

fs::path BinaryFileTaskStore::FolderForAccount(const std::string& account) {
  if (!IsPlainFolderName(account)) {
    LogError(kTag, "refusing account folder name \"%s\"", account.c_str());
    return fs::path();
  }
  return AppPaths::DataDir() / "TaskStore" / account;
}

BinaryFileTaskStore::BinaryFileTaskStore(fs::path folder) : folder_(std::move(folder)) {
  if (folder_.empty()) return;
  Status s = MakeDirectories(folder_, 0700);
  if (Failed(s))
    LogError(kTag, "SHPathPrepareForWrite %s error 0x%08X", folder_.c_str(),
             static_cast<unsigned>(s));
}

// Example: family 12 gives 12.tsf, and TaskFileName(12, 5) gives 12.5.tsk.
std::string BinaryFileTaskStore::FamilyFileName(std::int32_t familyId) {
  std::string name = std::to_string(familyId);
  name.append(".tsf");
  return name;
}

std::string BinaryFileTaskStore::TaskFileName(std::int32_t familyId, std::int32_t taskId) {
  std::string name = std::to_string(familyId);
  name.push_back('.');
  name.append(std::to_string(taskId));
  name.append(".tsk");
  return name;
}

bool BinaryFileTaskStore::ParseFamilyFileName(const std::string& name, std::int32_t* id) {
  constexpr std::string_view kExt = ".tsf";
  if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
    return false;
  return ParseId(std::string_view(name).substr(0, name.size() - kExt.size()), id);
}

bool BinaryFileTaskStore::ParseTaskFileName(const std::string& name, std::int32_t* familyId,
                                            std::int32_t* taskId) {
  constexpr std::string_view kExt = ".tsk";
  if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
    return false;
  std::string_view stem = std::string_view(name).substr(0, name.size() - kExt.size());
  // The family id may be negative, so split at the first '.' after its first character.
  std::size_t dot = stem.find('.', 1);
  if (dot == std::string_view::npos) return false;
  // Example: -3.12.tsk leaves the stem -3.12. The search from index 1 skips the minus sign and
  // finds the dot at 2, giving family -3 and task 12.
  return ParseId(stem.substr(0, dot), familyId) && ParseId(stem.substr(dot + 1), taskId);
}

std::mutex& BinaryFileTaskStore::Stripe(std::int32_t familyId, std::int32_t taskId) {
  // Multiplication binds tighter than ^, so h is the family id times one constant XOR the task id
  // times another, both wrapping in 32 bits. Ids 0 and 0 give h 0 and stripe 0. Distinct files may
  // share a stripe, which only serialises them. Family files use task id -1 as their key.
  std::uint32_t h = static_cast<std::uint32_t>(familyId) * 2654435761u ^
                    static_cast<std::uint32_t>(taskId) * 40503u;
  return stripes_[h % kStripes];
}

Status BinaryFileTaskStore::SaveFamily(const TaskFamily& family) {
  if (folder_.empty()) return kInvalidName;
  const fs::path path = folder_ / FamilyFileName(family.id());
  // The stripe is held across both the snapshot and the write, so two saves of one family cannot
  // write out of order.
  std::lock_guard<std::mutex> guard(Stripe(family.id(), -1));
  FamilyRecord record = FamilyRecordOf(family);
  // Only the local record copy is enciphered. After encoding, its password is wiped, since the
  // bytes already hold the enciphered form.
  CryptoAPI::ProtectTaskPassword(std::span<char, taskfile::kPasswordSize>(record.password));
  std::vector<std::uint8_t> bytes = EncodeFamily(record);
  Wipe(record.password.data(), record.password.size());
  AtomicWriteResult r = WriteFileAtomically(path, bytes.data(), bytes.size());
  if (Failed(r.status)) LogWriteFailure(path, r);
  return r.status;
}

Status BinaryFileTaskStore::SaveTask(const Task& task) {
  if (folder_.empty()) return kInvalidName;
  const TaskFamily* family = task.family();
  if (!family) return kInvalidArg;
  const fs::path path = folder_ / TaskFileName(family->id(), task.id());
  std::lock_guard<std::mutex> guard(Stripe(family->id(), task.id()));
  // Record() gives the task's own fields. The ids and kind are then set from the task and its
  // family, so the file always matches its name.
  TaskRecord record = task.Record();
  record.familyId = family->id();
  record.taskId = task.id();
  record.kind = task.kind();
  // The encoding depends on the family's kind, and LoadTasks decodes with that same kind.
  std::vector<std::uint8_t> bytes = EncodeTask(record, family->kind());
  AtomicWriteResult r = WriteFileAtomically(path, bytes.data(), bytes.size());
  if (Failed(r.status)) LogWriteFailure(path, r);
  return r.status;
}

Status BinaryFileTaskStore::DeleteTask(std::int32_t familyId, std::int32_t taskId) {
  if (folder_.empty()) return kInvalidName;
  const fs::path path = folder_ / TaskFileName(familyId, taskId);
  std::lock_guard<std::mutex> guard(Stripe(familyId, taskId));
  std::error_code ec;
  // fs::remove returns false without an error when the file did not exist, which maps to kFalse.
  if (fs::remove(path, ec)) return kOk;
  return ec ? StatusFromErrno(ec.value()) : kFalse;
}

Status BinaryFileTaskStore::DeleteFamily(std::int32_t familyId) {
  if (folder_.empty()) return kInvalidName;
  // The result reflects only the family file; failures to list or remove its task files are not
  // returned.
  Status result = kFalse;
  {
    // The family stripe is released before listing, so each task file is then removed under its
    // own stripe, one lock at a time.
    std::lock_guard<std::mutex> guard(Stripe(familyId, -1));
    std::error_code ec;
    if (fs::remove(folder_ / FamilyFileName(familyId), ec)) result = kOk;
    else if (ec) result = StatusFromErrno(ec.value());
  }
  std::vector<DirEntry> entries;
  if (Failed(ListFiles(folder_, &entries))) return result;
  for (const DirEntry& e : entries) {
    std::int32_t fid = 0, tid = 0;
    // Zero-length task files are left where they are.
    if (e.size == 0 || !ParseTaskFileName(e.name, &fid, &tid) || fid != familyId) continue;
    std::lock_guard<std::mutex> guard(Stripe(fid, tid));
    std::error_code ec;
    fs::remove(folder_ / e.name, ec);
  }
  return result;
}

Status BinaryFileTaskStore::Load(TaskStoreRestorer& restorer, TaskFamilyMap& families) {
  if (folder_.empty()) return kInvalidName;
  std::vector<DirEntry> entries;
  Status s = ListFiles(folder_, &entries);
  if (Failed(s)) {
    LogWarn(kTag, "cannot list %s: 0x%08X", folder_.c_str(), static_cast<unsigned>(s));
    return s;
  }
  // Temporary files of writes that a crash interrupted.
  for (const DirEntry& e : entries) {
    // Leftovers are removed before LoadFamilies and LoadTasks make their own listings, so neither
    // of them sees these files.
    if (!IsAtomicWriteLeftover(e.name)) continue;
    std::error_code ec;
    fs::remove(folder_ / e.name, ec);
    LogInfo(kTag, "removed the unfinished write %s", e.name.c_str());
  }
  // Families load first because LoadTasks drops any task whose family is not in the map.
  LoadFamilies(restorer, families);
  LoadTasks(restorer, families);
  return kOk;
}

void BinaryFileTaskStore::LoadFamilies(TaskStoreRestorer& restorer, TaskFamilyMap& families) {
  std::vector<DirEntry> entries;
  ListFiles(folder_, &entries);
  std::vector<std::pair<std::int32_t, std::string>> found;
  for (const DirEntry& e : entries) {
    std::int32_t id = 0;
    if (e.size == 0 || !ParseFamilyFileName(e.name, &id)) continue;
    found.emplace_back(id, e.name);
  }
  std::sort(found.begin(), found.end());
  for (const auto& [id, name] : found) {
    // A family already in the map is kept, and its file is not read.
    if (families.count(id)) continue;
    std::vector<std::uint8_t> bytes;
    Status s = ReadWholeFile(folder_ / name, kMaxFileSize, &bytes);
    if (Failed(s)) {
      LogWarn(kTag, "skipping %s: cannot read (0x%08X)", name.c_str(), static_cast<unsigned>(s));
      continue;
    }
    FamilyRecord record;
    std::string why;
    if (!DecodeFamily(bytes.data(), bytes.size(), &record, &why)) {
      LogWarn(kTag, "skipping %s: %s", name.c_str(), why.c_str());
      continue;
    }
    // A file whose content names another family is skipped rather than restored under the wrong
    // id.
    if (record.id != id) {
      LogWarn(kTag, "skipping %s: it holds family %d", name.c_str(), record.id);
      continue;
    }
    // The password is deciphered in the record copy, and every later path wipes that copy.
    CryptoAPI::UnprotectTaskPassword(std::span<char, taskfile::kPasswordSize>(record.password));
    std::unique_ptr<TaskFamily> family = restorer.RestoreFamily(record);
    // The restorer's result is accepted only when its id and kind match the record.
    if (!family || family->id() != record.id || family->kind() != record.kind) {
      LogInfo(kTag, "family %d was not restored", id);
      Wipe(record.password.data(), record.password.size());
      continue;
    }
    family->state = record.state;
    family->canceling = record.canceling;
    family->overwritePolicy = record.overwritePolicy;
    family->lastError = record.lastError;
    family->createdTime = record.createdTime;
    family->RestoreProgress(FamilyProgress{record.expectedBytes, record.bytesDone, record.elapsed});
    // Copies exactly the family's password size from the record, then wipes the record's copy.
    std::memcpy(family->password.data(), record.password.data(), family->password.size());
    Wipe(record.password.data(), record.password.size());
    // A non-empty upload code set by the restorer wins over the stored one.
    if (family->uploadCode.empty()) family->uploadCode = record.uploadCode;
    family->SetSkippedNotes(std::move(record.skippedNotes));
    families.emplace(id, std::move(family));
  }
}

void BinaryFileTaskStore::LoadTasks(TaskStoreRestorer& restorer, TaskFamilyMap& families) {
  std::vector<DirEntry> entries;
  ListFiles(folder_, &entries);
  struct Found {
    std::int32_t familyId, taskId;
    std::string name;
    bool operator<(const Found& o) const {
      return familyId != o.familyId ? familyId < o.familyId : taskId < o.taskId;
    }
  };
  std::vector<Found> found;
  for (const DirEntry& e : entries) {
    Found f;
    if (e.size == 0 || !ParseTaskFileName(e.name, &f.familyId, &f.taskId)) continue;
    if (!families.count(f.familyId)) continue;  // left on disk
    f.name = e.name;
    found.push_back(std::move(f));
  }
  // Task ids grow in the order tasks were made: restoring in that order puts file tasks
  // back in their queue order and, pushing each directory task to the front, directory
  // tasks too.
  std::sort(found.begin(), found.end());
  for (const Found& f : found) {
    // The filter above guarantees that the family exists, so operator[] does not insert.
    TaskFamily& family = *families[f.familyId];
    std::vector<std::uint8_t> bytes;
    Status s = ReadWholeFile(folder_ / f.name, kMaxFileSize, &bytes);
    if (Failed(s)) {
      LogWarn(kTag, "skipping %s: cannot read (0x%08X)", f.name.c_str(), static_cast<unsigned>(s));
      continue;
    }
    TaskRecord record;
    std::string why;
    if (!DecodeTask(bytes.data(), bytes.size(), family.kind(), &record, &why)) {
      LogWarn(kTag, "skipping %s: %s", f.name.c_str(), why.c_str());
      continue;
    }
    // As with families, a record whose ids differ from its file name is skipped.
    if (record.familyId != f.familyId || record.taskId != f.taskId) {
      LogWarn(kTag, "skipping %s: it holds task %d.%d", f.name.c_str(), record.familyId,
              record.taskId);
      continue;
    }
    if (record.kind == TaskKind::kSyncDirectoryTask) {
      LogDebug(kTag, "%s: sync directory tasks are not restored", f.name.c_str());
      continue;
    }
    const TaskKind kind = record.kind;
    std::unique_ptr<Task> task = restorer.RestoreTask(family, std::move(record));
    if (!task) {
      LogInfo(kTag, "task %s was not restored", f.name.c_str());
      continue;
    }
    if (kind == TaskKind::kDirectoryTask) family.PushFront(std::move(task));
    else family.PushBack(std::move(task));
  }
}

}  // namespace zeph
