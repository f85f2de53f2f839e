// BinaryFileTaskStore: the task store as one small binary file per family ("<id>.tsf") and
// per task ("<familyId>.<taskId>.tsk") in one folder per account (layouts in
// task_store_records.h).
//
// Safety:
// - Every write replaces the whole file atomically (atomic_file.h): a crash leaves the old
//   or the new record, never a torn one.
// - File names are made from the numeric ids only; the account name that picks the folder
//   must be a plain folder name (no "/", NUL, "." or ".."), else the store has no folder
//   and every operation fails with kInvalidName.
// - The family's password field is enciphered (CryptoAPI::ProtectTaskPassword) before it
//   is written and never logged.
// - Load skips (with a log line, tag "BinaryFileTaskStore") any file that is unreadable,
//   short, mis-sized, mis-named or larger than kMaxFileSize, and deletes nothing but the
//   store's own temporary files left by a crash.
//
// Threads and locks: any thread. Saves of the same file are serialised by one of
// kStripes mutexes picked by the ids (snapshot and write under it), so the file always
// ends with the latest state; saves of different files mostly overlap. Under a stripe the
// store takes the family's progress and notes locks (through its accessors) and calls
// Task::Record(); it never takes a family's task lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "transfer/task_store.h"

namespace zeph {

class BinaryFileTaskStore : public TaskStore {
 public:
  static constexpr std::size_t kStripes = 16;
  // Larger files are not read (a family's notes would need hundreds of thousands of lines).
  static constexpr std::size_t kMaxFileSize = 64u * 1024 * 1024;

  // The folder of an account's store: <data folder>/TaskStore/<account>. Empty when
  // `account` is not a plain folder name.
  static std::filesystem::path FolderForAccount(const std::string& account);
  // True for a name that can be used as one folder level.
  static bool IsPlainFolderName(const std::string& name);

  // Creates `folder` (mode 0700) when missing; a failure is logged and the store is still
  // made (its writes then fail). An empty folder makes a store whose operations fail.
  explicit BinaryFileTaskStore(std::filesystem::path folder);
  ~BinaryFileTaskStore() override = default;

  Status Load(TaskStoreRestorer& restorer, TaskFamilyMap& families) override;
  Status SaveFamily(const TaskFamily& family) override;
  Status SaveTask(const Task& task) override;
  Status DeleteFamily(std::int32_t familyId) override;
  Status DeleteTask(std::int32_t familyId, std::int32_t taskId) override;

  const std::filesystem::path& folder() const { return folder_; }
  static std::string FamilyFileName(std::int32_t familyId);
  static std::string TaskFileName(std::int32_t familyId, std::int32_t taskId);

 private:
  std::mutex& Stripe(std::int32_t familyId, std::int32_t taskId);
  // Parses "<id>.tsf" / "<fid>.<tid>.tsk" exactly as FamilyFileName / TaskFileName write them.
  static bool ParseFamilyFileName(const std::string& name, std::int32_t* id);
  static bool ParseTaskFileName(const std::string& name, std::int32_t* familyId,
                                std::int32_t* taskId);
  void LoadFamilies(TaskStoreRestorer& restorer, TaskFamilyMap& families);
  void LoadTasks(TaskStoreRestorer& restorer, TaskFamilyMap& families);

  const std::filesystem::path folder_;
  std::array<std::mutex, kStripes> stripes_;
};

}  // namespace zeph
