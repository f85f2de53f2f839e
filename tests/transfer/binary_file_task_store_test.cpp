// BinaryFileTaskStore: families and tasks through real files in a temporary folder.
#include "transfer/binary_file_task_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/app_paths.h"
#include "security/crypto_api.h"
#include "security/crypto_key_texts.h"
#include "transfer/task_store_records.h"
#include "transfer_test_support.h"

namespace zeph {
namespace {

using testing::LogCapture;
using testing::ReadBytes;
using testing::RecordTask;
using testing::TempDir;
using testing::TestRestorer;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Builds a directory task whose paths derive from name, with a destination parent id of 500 + id
// so each task's id is distinct after reload; for id 22 that parent id is 522.
std::unique_ptr<RecordTask> DirTask(TaskFamily& f, std::int32_t id, const std::string& name,
                                    std::int32_t walkMode = 0,
                                    TaskKind kind = TaskKind::kDirectoryTask) {
  auto t = std::make_unique<RecordTask>(kind, id, &f);
  t->record.directory.sourceFolder.path = "本地/" + name + "/";
  t->record.directory.sourceFolder.name = name;
  t->record.directory.destinationParent.path = "/My Disk/目标/";
  t->record.directory.destinationParent.name = "目标";
  t->record.directory.destinationParent.id = std::uint64_t{500 + static_cast<unsigned>(id)};
  t->record.directory.createdFolder.path = "/My Disk/目标/" + name + "/";
  t->record.directory.createdFolder.name = name;
  t->record.directory.walkMode = walkMode;
  return t;
}

// Builds a file task at step 4 whose times, destination id and version token all vary with id, so
// a store that mixed up records between tasks would fail the comparison.
std::unique_ptr<RecordTask> FileTaskOf(TaskFamily& f, std::int32_t id, const std::string& name,
                                       std::int64_t size) {
  auto t = std::make_unique<RecordTask>(TaskKind::kFileTask, id, &f);
  FileTaskRecord& r = t->record.file;
  r.sourceFile.path = "本地/" + name;
  r.sourceFile.name = name;
  r.sourceFile.size = size;
  r.sourceFile.modifyTime = 133000000000000000LL + id;
  r.destinationFolder.path = "/My Disk/目标/";
  r.destinationFolder.name = "目标";
  r.destinationFolder.id = std::uint64_t{77};
  r.destinationFile.path = "/My Disk/目标/" + name;
  r.destinationFile.name = name;
  r.destinationFile.size = size;
  r.destinationFile.modifyTime = r.sourceFile.modifyTime;
  r.destinationFile.id = std::uint64_t{9000 + static_cast<unsigned>(id)};
  r.destinationFile.versionId = std::string("token-") + std::to_string(id);
  r.step = 4;
  // Rounds up to whole 32768-byte blocks: 70000 bytes give 3 blocks and 32768 * 40 + 1 bytes give
  // 41, so a final partial block still gets a bit.
  const std::size_t blocks = static_cast<std::size_t>((size + 32767) / 32768);
  r.pendingBlocks.assign(blocks, false);
  // Marks every third block and the last one pending, a mix of true and false that a lost or
  // shifted bit would spoil. For 3 blocks the bits are true, false, true.
  for (std::size_t i = 0; i < blocks; ++i) r.pendingBlocks[i] = (i % 3 == 0) || i + 1 == blocks;
  return t;
}

// The source and destination paths given here are the ones the round-trip test expects back after
// reload.
std::unique_ptr<TaskFamily> NewFamily(std::int32_t id, FamilyKind kind = FamilyKind::kUpload) {
  return std::make_unique<TaskFamily>(id, kind, nullptr, false, "本地/源文件夹/", nullptr, false,
                                      "/My Disk/目标/");
}

// Saves the family and every queued task, as the manager does for a new family.
void SaveAll(TaskStore& store, const TaskFamily& family) {
  // ASSERT_EQ leaves only this helper on failure; the calling test records the failure and goes
  // on.
  ASSERT_EQ(store.SaveFamily(family), kOk);
  family.ForEachQueued([&](Task& t) { EXPECT_EQ(store.SaveTask(t), kOk); });
}

// The ids in the order ForEachQueued yields them, used to compare queues across a reload.
std::vector<std::int32_t> QueueIds(const TaskFamily& f) {
  std::vector<std::int32_t> ids;
  f.ForEachQueued([&](Task& t) { ids.push_back(t.id()); });
  return ids;
}

std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted below because directory_iterator gives no fixed order.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TaskStoreTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return tmp_.path() / "store"; }
  TempDir tmp_;
  LogCapture log_;
};

TEST_F(TaskStoreTest, FamilyWithTasksRoundTrips) {
  BinaryFileTaskStore store(Dir());
  auto family = NewFamily(12, FamilyKind::kUpload);
  family->state = FamilyState::kPaused;
  family->canceling = 1;
  family->lastError = kAborted;
  family->overwritePolicy = OverwritePolicy::kSkipAll;
  family->createdTime = 133444555666777888LL;
  family->SetPassword("pässwörd-密码");
  family->RestoreProgress(FamilyProgress{123456789012LL, 4096, 987654321});
  family->SetSkippedNote(40, "文件被占用: a.txt");
  family->SetSkippedNote(41, "access denied");
  // Queue as a running walk leaves it: directory tasks at the head, newest first.
  family->PushBack(FileTaskOf(*family, 20, "报告.docx", 70000));
  family->PushBack(FileTaskOf(*family, 21, "b.bin", 32768 * 40 + 1));
  // Pushing 22 then 23 to the front makes the queue 23, 22, 20, 21; the reload must keep exactly
  // that order.
  family->PushFront(DirTask(*family, 22, "子目录A", 1));
  family->PushFront(DirTask(*family, 23, "子目录B", 0));
  SaveAll(store, *family);

  BinaryFileTaskStore reopened(Dir());
  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(reopened.Load(restorer, families), kOk);
  ASSERT_EQ(families.size(), 1u);
  TaskFamily& back = *families.at(12);
  EXPECT_EQ(back.kind(), FamilyKind::kUpload);
  EXPECT_EQ(back.sourcePath(), "本地/源文件夹/");
  EXPECT_EQ(back.destinationPath(), "/My Disk/目标/");
  EXPECT_EQ(back.state.load(), FamilyState::kPaused);
  EXPECT_EQ(back.canceling.load(), 1);
  EXPECT_EQ(back.lastError.load(), kAborted);
  EXPECT_EQ(back.overwritePolicy.load(), OverwritePolicy::kSkipAll);
  EXPECT_EQ(back.createdTime, 133444555666777888LL);
  EXPECT_EQ(back.PasswordText(), "pässwörd-密码");
  EXPECT_EQ(back.expectedBytes(), std::optional<std::int64_t>(123456789012LL));
  EXPECT_EQ(back.bytesDone(), 4096);
  EXPECT_EQ(back.elapsed(), 987654321);
  EXPECT_EQ(back.skippedNotes(), family->skippedNotes());
  EXPECT_EQ(QueueIds(back), QueueIds(*family));

  std::vector<const RecordTask*> original, restored;
  family->ForEachQueued([&](Task& t) { original.push_back(static_cast<RecordTask*>(&t)); });
  back.ForEachQueued([&](Task& t) { restored.push_back(static_cast<RecordTask*>(&t)); });
  ASSERT_EQ(original.size(), restored.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    const TaskRecord a = original[i]->Record(), b = restored[i]->Record();
    // familyId must come back as the owning family's id, 12.
    SCOPED_TRACE(a.taskId);
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.familyId, 12);
    if (a.kind == TaskKind::kFileTask) {
      EXPECT_EQ(b.file.sourceFile.path, a.file.sourceFile.path);
      EXPECT_EQ(b.file.sourceFile.name, a.file.sourceFile.name);
      EXPECT_EQ(b.file.sourceFile.size, a.file.sourceFile.size);
      EXPECT_EQ(b.file.sourceFile.modifyTime, a.file.sourceFile.modifyTime);
      EXPECT_EQ(b.file.destinationFolder.path, a.file.destinationFolder.path);
      EXPECT_EQ(IdAsUint64(b.file.destinationFolder.id), 77u);
      EXPECT_EQ(b.file.destinationFile.path, a.file.destinationFile.path);
      EXPECT_EQ(IdAsUint64(b.file.destinationFile.id), IdAsUint64(a.file.destinationFile.id));
      EXPECT_EQ(std::any_cast<std::string>(b.file.destinationFile.versionId),
                std::any_cast<std::string>(a.file.destinationFile.versionId));
      EXPECT_EQ(b.file.step, 4);
      // FileTaskOf never sets blockSize, yet the reloaded record must carry 32768, the block size
      // its pending bitmap was built with.
      EXPECT_EQ(b.file.blockSize, 32768u);
      EXPECT_EQ(b.file.pendingBlocks, a.file.pendingBlocks);
    } else {
      EXPECT_EQ(b.directory.sourceFolder.path, a.directory.sourceFolder.path);
      EXPECT_EQ(b.directory.sourceFolder.name, a.directory.sourceFolder.name);
      EXPECT_EQ(IdAsUint64(b.directory.destinationParent.id),
                IdAsUint64(a.directory.destinationParent.id));
      EXPECT_EQ(b.directory.createdFolder.path, a.directory.createdFolder.path);
      EXPECT_EQ(b.directory.walkMode, a.directory.walkMode);
    }
  }
}

TEST_F(TaskStoreTest, ReopenedStoreListsTheSameFamiliesInTheSameOrder) {
  {
    BinaryFileTaskStore store(Dir());
    for (std::int32_t id : {10, 2, -3, 7, 100}) {
      // id % 2 is -1 for -3, which converts to true, so -3 is a download family like 7; 10, 2 and
      // 100 are backups.
      auto f = NewFamily(id, id % 2 ? FamilyKind::kDownload : FamilyKind::kBackup);
      // Each family's single task has id 1000 + id, so the check below can tell the queues apart.
      f->PushBack(FileTaskOf(*f, 1000 + id, "f", 10));
      SaveAll(store, *f);
    }
  }
  std::vector<std::vector<std::int32_t>> runs;
  for (int run = 0; run < 2; ++run) {
    BinaryFileTaskStore store(Dir());
    TestRestorer restorer;
    TaskFamilyMap families;
    ASSERT_EQ(store.Load(restorer, families), kOk);
    std::vector<std::int32_t> ids;
    // The expected list is sorted, so the loaded map must yield its keys in ascending order even
    // though they were saved as 10, 2, -3, 7, 100.
    for (const auto& [id, f] : families) {
      ids.push_back(id);
      EXPECT_EQ(QueueIds(*f), std::vector<std::int32_t>{1000 + id});
    }
    runs.push_back(ids);
  }
  EXPECT_EQ(runs[0], (std::vector<std::int32_t>{-3, 2, 7, 10, 100}));
  EXPECT_EQ(runs[1], runs[0]);
}

TEST_F(TaskStoreTest, PasswordFieldIsEncipheredAndRoundTrips) {
  BinaryFileTaskStore store(Dir());
  const std::string secret = "Secret-Pass-Phrase-42";
  auto f = NewFamily(5);
  f->SetPassword(secret);
  ASSERT_EQ(store.SaveFamily(*f), kOk);

  // A family is stored as "<id>.tsf"; this test pins that file's length at 1902 bytes.
  const auto bytes = ReadBytes(Dir() / "5.tsf");
  ASSERT_EQ(bytes.size(), 1902u);
  // Not in the clear anywhere in the file, nor in the log.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()), bytes.end());
  for (const auto& line : log_.sink().lines()) EXPECT_EQ(line.find(secret), std::string::npos);
  // The field is the RC4 key stream of the task-password key over the whole 256 bytes.
  std::uint8_t expected[256] = {};
  // The expected field starts as the secret followed by zeros up to 256 bytes, then is enciphered
  // whole.
  std::memcpy(expected, secret.data(), secret.size());
  CryptoAPI crypt;
  // The same key text the store uses for task passwords.
  ASSERT_EQ(crypt.SetPassword(CryptoKeyTexts::KeyOf(CryptoKeyTexts::Current().taskPassword)), kOk);
  std::size_t len = sizeof expected;
  ASSERT_EQ(crypt.Encrypt(expected, &len, sizeof expected, true), kOk);
  // The enciphered field must sit at byte 1084 of the family file.
  EXPECT_TRUE(std::equal(expected, expected + 256, bytes.begin() + 1084));

  // 256 non-zero bytes have no terminator and come back as they are.
  auto g = NewFamily(6);
  // Exactly 256 non-zero bytes fill the whole field, leaving no terminating zero; the reload must
  // return all of them, no more.
  g->SetPassword(std::string(256, 'Z'));
  ASSERT_EQ(store.SaveFamily(*g), kOk);
  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  EXPECT_EQ(families.at(5)->PasswordText(), secret);
  EXPECT_EQ(families.at(6)->PasswordText(), std::string(256, 'Z'));
}

// Every damaged file is skipped with a log line; the other families load and nothing is
// deleted.
TEST_F(TaskStoreTest, DamagedAndTruncatedFilesAreSkipped) {
  BinaryFileTaskStore store(Dir());
  auto good = NewFamily(1);
  good->PushBack(FileTaskOf(*good, 10, "ok", 100));
  SaveAll(store, *good);
  auto victim = NewFamily(2);
  victim->PushBack(FileTaskOf(*victim, 20, "v", 100));
  SaveAll(store, *victim);
  auto familyBytes = ReadBytes(Dir() / "2.tsf");
  auto taskBytes = ReadBytes(Dir() / "2.20.tsk");

  // Family 2 is cut to 900 bytes, too short to decode; its task file 2.20.tsk stays valid but is
  // not loaded, since its family is skipped.
  WriteBytes(Dir() / "2.tsf", std::vector<std::uint8_t>(familyBytes.begin(), familyBytes.begin() + 900));
  WriteBytes(Dir() / "3.tsf", std::vector<std::uint8_t>(1366, 0x55));  // no FTDL
  auto misnamed = familyBytes;  // a valid record of family 2 under the name 4.tsf
  // The record inside names family 2, so it disagrees with the file name 4.tsf.
  WriteBytes(Dir() / "4.tsf", misnamed);
  // 07.tsf and x.tsf have names that are not a plain id; they must load nothing and stay, but no
  // "skipping" line is required for them.
  WriteBytes(Dir() / "07.tsf", familyBytes);
  WriteBytes(Dir() / "x.tsf", familyBytes);
  // Task files of the good family: one truncated, one whose record names another task.
  auto goodTask = ReadBytes(Dir() / "1.10.tsk");
  WriteBytes(Dir() / "1.11.tsk", std::vector<std::uint8_t>(goodTask.begin(), goodTask.end() - 4));
  WriteBytes(Dir() / "1.12.tsk", goodTask);  // says task 10
  // A valid task file whose family has no file; it must load nothing and stay.
  WriteBytes(Dir() / "9.90.tsk", taskBytes);  // no family 9
  // Taken before the load to show that the load deletes nothing.
  const auto before = FileNames(Dir());

  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  ASSERT_EQ(families.size(), 1u);
  // Only task 10 reaches family 1's queue; 11 and 12 are dropped.
  EXPECT_EQ(QueueIds(*families.at(1)), std::vector<std::int32_t>{10});
  EXPECT_EQ(FileNames(Dir()), before);
  for (const char* name : {"2.tsf", "3.tsf", "4.tsf", "1.11.tsk", "1.12.tsk"})
    EXPECT_TRUE(log_.sink().Contains(std::string("skipping ") + name)) << name;
}

TEST_F(TaskStoreTest, RewritesAreAtomicAndLeaveNoTemporaryFiles) {
  BinaryFileTaskStore store(Dir());
  auto f = NewFamily(3);
  f->PushBack(FileTaskOf(*f, 30, "a", 1000));
  for (int i = 0; i < 50; ++i) {
    // 50 saves after adding 10 bytes each give 500, which the reload below checks.
    f->AddBytesDone(10);
    SaveAll(store, *f);
  }
  EXPECT_EQ(FileNames(Dir()), (std::vector<std::string>{"3.30.tsk", "3.tsf"}));
  // The family file must grant no permission bits to others.
  EXPECT_EQ(fs::status(Dir() / "3.tsf").permissions() & fs::perms::others_all, fs::perms::none);

  // A write that a crash interrupted leaves only its temporary file; the record stays whole
  // and the next load removes the leftover.
  WriteBytes(Dir() / ".3.tsf.tmp-Ab12Cd", std::vector<std::uint8_t>(40, 0xEE));
  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  EXPECT_EQ(families.at(3)->bytesDone(), 500);
  // The load removed the leftover and left only the two record files.
  EXPECT_EQ(FileNames(Dir()), (std::vector<std::string>{"3.30.tsk", "3.tsf"}));
}

TEST_F(TaskStoreTest, ConcurrentSavesOfOneFamilyKeepAValidFile) {
  BinaryFileTaskStore store(Dir());
  auto f = NewFamily(8);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, checks{0};
  // A reader checks the file the whole time: it must always decode.
  std::thread reader([&] {
    while (!stop) {
      std::vector<std::uint8_t> bytes = ReadBytes(Dir() / "8.tsf");
      // An empty read means the first save has not happened yet.
      if (bytes.empty()) continue;  // not written yet
      FamilyRecord r;
      std::string why;
      // Each save replaces the file as a whole, so every non-empty read must decode; any failure
      // counts in bad.
      if (!DecodeFamily(bytes.data(), bytes.size(), &r, &why)) ++bad;
      ++checks;
    }
  });
  auto writer = [&](int which) {
    for (int i = 0; i < 300; ++i) {
      // The two writers change different fields of the one shared family: writer 0 adds bytes,
      // writer 1 rewrites notes 0 to 6.
      if (which == 0) f->AddBytesDone(1);
      else f->SetSkippedNote(i % 7, "note " + std::to_string(i));
      EXPECT_EQ(store.SaveFamily(*f), kOk);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  // Waits for at least one decoded read so that bad == 0 is not true merely because nothing was
  // checked.
  EXPECT_TRUE(testing::WaitFor([&] { return checks.load() > 0; }));
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // The last save wins, with the final state of both writers.
  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  // 300 calls of AddBytesDone(1) give 300; since each save writes the whole shared family, the
  // last save holds the final state of both writers.
  EXPECT_EQ(families.at(8)->bytesDone(), 300);
  EXPECT_EQ(families.at(8)->skippedNotes(), f->skippedNotes());
  // The family has no tasks, and no temporary files may remain.
  EXPECT_EQ(FileNames(Dir()), std::vector<std::string>{"8.tsf"});
}

TEST_F(TaskStoreTest, DeleteFamilyAndTask) {
  BinaryFileTaskStore store(Dir());
  for (std::int32_t id : {4, 40}) {
    auto f = NewFamily(id);
    f->PushBack(FileTaskOf(*f, id * 10 + 1, "a", 10));
    f->PushBack(FileTaskOf(*f, id * 10 + 2, "b", 10));
    SaveAll(store, *f);
  }
  // A zero-length file under a task name of family 4.
  WriteBytes(Dir() / "4.99.tsk", {});  // zero-length: left in place
  EXPECT_EQ(store.DeleteTask(4, 42), kOk);
  // Deleting a task that is already gone gives kFalse, not an error.
  EXPECT_EQ(store.DeleteTask(4, 42), kFalse);
  EXPECT_EQ(store.DeleteFamily(4), kOk);
  // DeleteFamily removed 4.tsf and 4.41.tsk but left the zero-length 4.99.tsk; family 40's files
  // share the leading digit, not the "4." prefix, and survive.
  EXPECT_EQ(FileNames(Dir()),
            (std::vector<std::string>{"4.99.tsk", "40.401.tsk", "40.402.tsk", "40.tsf"}));
  // A second delete of the same family gives kFalse as well.
  EXPECT_EQ(store.DeleteFamily(4), kFalse);
}

TEST_F(TaskStoreTest, SyncDirectoryTaskIsWrittenButNotRestored) {
  BinaryFileTaskStore store(Dir());
  auto f = NewFamily(6, FamilyKind::kBackup);
  f->PushFront(DirTask(*f, 61, "备份", 2, TaskKind::kSyncDirectoryTask));
  f->PushBack(FileTaskOf(*f, 62, "x", 5));
  SaveAll(store, *f);
  TestRestorer restorer;
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  // The sync directory task 61 is left out of the queue, yet its file 6.61.tsk stays on disk.
  EXPECT_EQ(QueueIds(*families.at(6)), std::vector<std::int32_t>{62});
  EXPECT_TRUE(fs::exists(Dir() / "6.61.tsk"));
}

TEST_F(TaskStoreTest, RefusedFamilyStaysOnDisk) {
  BinaryFileTaskStore store(Dir());
  auto f = NewFamily(9);
  f->PushBack(FileTaskOf(*f, 91, "x", 5));
  SaveAll(store, *f);
  TestRestorer restorer;
  // With the restorer refusing family 9, the map comes back empty, while both of its files stay.
  restorer.refuseFamilyId = 9;  // e.g. the user refused the password question
  TaskFamilyMap families;
  ASSERT_EQ(BinaryFileTaskStore(Dir()).Load(restorer, families), kOk);
  EXPECT_TRUE(families.empty());
  EXPECT_EQ(FileNames(Dir()), (std::vector<std::string>{"9.91.tsk", "9.tsf"}));
}

TEST_F(TaskStoreTest, AccountNamesCannotLeaveTheStoreFolder) {
  AppPaths::SetProfile(tmp_.path() / "profile");
  // An empty name, "." and "..", a parent escape and a slash all give an empty folder.
  for (const char* bad : {"", ".", "..", "../other", "a/b"}) {
    EXPECT_TRUE(BinaryFileTaskStore::FolderForAccount(bad).empty()) << bad;
  }
  // A name with non-ASCII letters and '@' maps to a folder under DataDir()/TaskStore.
  EXPECT_EQ(BinaryFileTaskStore::FolderForAccount("张三@example.com"),
            AppPaths::DataDir() / "TaskStore" / "张三@example.com");
  // Resets the profile so that later tests do not inherit this one.
  AppPaths::SetProfile(fs::path());

  // A store made with an empty folder, the value FolderForAccount returns for a bad name, refuses
  // both save and load with kInvalidName.
  BinaryFileTaskStore none{fs::path()};
  auto f = NewFamily(1);
  EXPECT_EQ(none.SaveFamily(*f), kInvalidName);
  TestRestorer restorer;
  TaskFamilyMap families;
  EXPECT_EQ(none.Load(restorer, families), kInvalidName);
}

TEST_F(TaskStoreTest, WriteFailureIsLoggedAndReported) {
  BinaryFileTaskStore store(Dir());
  // A folder named like the record file blocks the final rename, so the save must fail.
  fs::create_directory(Dir() / "5.tsf");  // a folder in the way of the rename
  auto f = NewFamily(5);
  EXPECT_TRUE(Failed(store.SaveFamily(*f)));
  // The failure is logged under the "BinaryFileTaskStore|" prefix.
  EXPECT_TRUE(log_.sink().Contains("BinaryFileTaskStore|"));
  // Only the blocking folder remains; the failed save removed its temporary file.
  EXPECT_EQ(FileNames(Dir()), std::vector<std::string>{"5.tsf"});  // no temp left behind
}

}  // namespace
}  // namespace zeph
