// FileTask and DirectoryTask over the real local store and a scripted remote store that
// completes every call at once: group resend after a wrong MD5, block failures, resuming
// from a stored bitmap, the transfer-host check, name conflicts, and the queue a directory
// task builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "core/data_store.h"
#include "core/shell_folder_data_store_remote.h"
#include "security/crypto_api.h"
#include "service/remote/velmor_data_store_remote.h"
#include "transfer/binary_file_task_store.h"
#include "transfer/directory_task.h"
#include "transfer/file_task.h"
#include "transfer/transfer_support.h"
#include "transfer/transfer_test_support.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using testing::RecordingHost;
using testing::TempDir;

constexpr std::int64_t kBlock = 32768;
constexpr std::int64_t kGroup = kBlock * 32;

// The service side of one upload, in memory. Every call completes before it returns.
class ScriptedRemote : public VelmorDataStoreRemote {
 public:
  ScriptedRemote() : VelmorDataStoreRemote(Values()) {}
  // Both bases use https, so a transferHost starting with http differs in scheme from the session,
  // which the plain-http refusal test depends on.
  static VelmorSessionValues Values() {
    VelmorSessionValues v;
    v.apiBase = "https://127.0.0.1:9";
    v.fileBase = "https://127.0.0.1:9";
    v.rootLabel = "My Disk";
    return v;
  }

  // Each call records its overwrite flag before anything else, so tests see every attempt. An
  // empty file is refused through the call's own status instead of the async result. An existing
  // name without overwrite yields kFileExists and no item. Otherwise the item carries the token
  // "tok" that OpenStream checks, and the configured transferHost.
  Status CreateItem(const ContainerInfo& parent, const ItemInfo& file, std::int32_t overwrite,
                    AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    overwriteFlags.push_back(overwrite);
    if (file.size == 0) return kEmptyUpload;  // refused before any request
    if (exists && !overwrite) return Done(result, CreateItemTuple{kFileExists, nullptr});
    auto item = std::make_shared<Item>(file);
    item->info.path = parent.path + file.name;
    item->info.id = std::uint64_t{7};
    item->info.versionId = std::string("tok");
    item->info.transferHost = transferHost;
    item->info.inState1 = 1;
    // The receive buffer is resized to the upload size and zeroed, with 20 extra bytes for an
    // encrypted item; a 10-byte encrypted file gets 30. Uploaded() compares this whole buffer, so
    // any byte never written stays zero and shows up as a mismatch.
    data.assign(static_cast<std::size_t>(file.size + (file.encryption == EncryptionMark::kEncrypted ? 20 : 0)), 0);
    return Done(result, CreateItemTuple{kOk, item});
  }
  // Each opened stream gets a fresh id s1, s2, and so on. Its offset and length are kept so that
  // CloseStream can hash exactly that range.
  Status OpenStream(const ItemInfo&, std::int32_t, std::int64_t offset, std::int64_t length,
                    const std::string& token, std::int32_t, AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(token, "tok");
    const std::string id = "s" + std::to_string(++streamCount);
    ranges[id] = {offset, length};
    return Done(result, OpenStreamTuple{kOk, id, 0});
  }
  Status WriteChunk(const ItemInfo&, const std::string& streamId, Buffer bytes,
                    std::int64_t offset, std::int32_t length, std::int32_t,
                    AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    // The block index comes from the chunk offset, e.g. offset 163840 / 32768 = block 5. Every
    // attempt is logged in writes, failed ones included, so write counts include resends.
    const auto block = static_cast<std::uint32_t>(offset / kBlock);
    writes.push_back(block);
    // A block listed in failBlocks fails only once, because it is erased as it fails, while
    // failAll makes every write fail. Failed reports the status on the async result and the call
    // itself still returns kOk.
    if (failBlocks.count(block) || failAll) {
      failBlocks.erase(block);
      return Failed(result, kStreamStatusBase + 3);
    }
    EXPECT_TRUE(ranges.count(streamId));
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(length));
    // Bytes land at their file offset, so a resent block overwrites its earlier copy.
    std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    return Done(result, StatusTuple{kOk});
  }
  Status CloseStream(const ItemInfo&, const std::string& streamId, AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    auto [offset, length] = ranges[streamId];
    // The digest covers the stream's whole range as it stands now, in lowercase hex. While badMd5
    // is positive, each close returns an all-zero digest that cannot match and decrements the
    // count, so badMd5 = 1 spoils only the first close.
    std::string md5 = CryptoAPI::Md5Hex(data.data() + offset, static_cast<std::size_t>(length));
    for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (badMd5 > 0) {
      --badMd5;
      md5 = "00000000000000000000000000000000";
    }
    ranges.erase(streamId);
    return Done(result, CloseStreamTuple{kOk, streamId, md5});
  }
  Status CompleteItem(const ItemInfo&, std::int32_t, AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    // Counting commits lets tests check that the item was finalized exactly once.
    ++commits;
    return Done(result, StatusTuple{kOk});
  }
  Status DeleteItem(const ItemInfo& file, AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    // Item and container deletions share one list of paths, in call order.
    deleted.push_back(file.path);
    return Done(result, StatusTuple{kOk});
  }
  Status DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    deleted.push_back(folder.path);
    return Done(result, StatusTuple{kOk});
  }
  Status CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                         AsyncResultOut result) override {
    std::lock_guard<std::mutex> g(mu);
    auto c = std::make_shared<Container>(folder);
    c->info.path = parent.path + folder.name + "/";
    c->info.id = std::uint64_t{99};
    // A path already in folders reports kFileExists but still returns the container. Tests preset
    // folders to simulate a folder that already exists at the destination.
    const bool there = !folders.insert(c->info.path).second;
    return Done(result, CreateContainerTuple{there ? kFileExists : kOk, c});
  }

  // Builds a result that is already complete, holding the tuple in std::any with status kOk, so
  // the task never waits on the fake service.
  template <class Tuple>
  static Status Done(AsyncResultOut out, Tuple t) {
    auto r = AsyncResult::Create();
    r->CompleteWith(std::any(std::move(t)), kOk);
    *out = std::move(r);
    return kOk;
  }
  // Completes with the status alone and no payload, while the call itself reports kOk.
  static Status Failed(AsyncResultOut out, Status s) {
    auto r = AsyncResult::Create();
    r->Complete(s);
    *out = std::move(r);
    return kOk;
  }

  // Each override locks this before touching the fields below.
  std::mutex mu;
  std::vector<std::uint8_t> data;
  // Open streams by id, holding offset and length, erased again on close.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> ranges;
  std::vector<std::uint32_t> writes;
  std::vector<std::int32_t> overwriteFlags;
  std::set<std::uint32_t> failBlocks;
  std::set<std::string> folders;
  std::vector<std::string> deleted;
  bool failAll = false;
  bool exists = false;
  int badMd5 = 0;
  int streamCount = 0;
  int commits = 0;
  // Empty by default; copied into every item CreateItem returns.
  std::string transferHost;
};

class FileTaskTest : public ::testing::Test {
 protected:
  // Builds a real local store rooted at a temporary home with an up folder, the scripted remote
  // behind a DataStore, a task store in the tasks folder and a recording host. The raw pointers
  // shell_ and remote_ are taken before ownership moves into the DataStores, so tests can drive
  // both directly.
  void SetUp() override {
    fs::create_directories(dir_.path() / "home" / "up");
    ShellFolderOptions options;
    options.homeDir = (dir_.path() / "home").string();
    options.showHiddenFiles = false;
    auto shell = std::make_unique<ShellFolderDataStoreRemote>(options);
    shell_ = shell.get();
    local_ = std::make_unique<DataStore>(std::move(shell));
    auto remote = std::make_unique<ScriptedRemote>();
    remote_ = remote.get();
    remoteStore_ = std::make_unique<DataStore>(std::move(remote));
    store_ = std::make_unique<BinaryFileTaskStore>(dir_.path() / "tasks");
    host_ = std::make_unique<RecordingHost>(*store_);
    // An upload family from the local store to the remote store with destination /My Disk/. Its
    // id() also names the record files that RecordStored looks for.
    family_ = std::make_unique<TaskFamily>(2, FamilyKind::kUpload, local_.get(), false, "a",
                                           remoteStore_.get(), false, "/My Disk/");
    // The destination root passed to every new task, so created items land under /My Disk/.
    root_.path = "/My Disk/";
    root_.id = std::uint64_t{1};
  }

  // Writes the bytes under home/up and describes the file by the path the local store uses, which
  // StorePathOf derives from the folder. The size is the byte count.
  ItemInfo LocalFile(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / "home" / "up" / name;
    std::ofstream(p, std::ios::binary) << bytes;
    ItemInfo f;
    f.name = name;
    f.path = shell_->StorePathOf(p.parent_path().string()) + name;
    f.size = static_cast<std::int64_t>(bytes.size());
    return f;
  }
  // Both retry waits shrink to 1 ms so the failure tests run fast. The record is saved up front,
  // so RecordStored shows whether a run removed it.
  std::unique_ptr<FileTask> NewTask(const std::string& name, const std::string& bytes) {
    ItemInfo f = LocalFile(name, bytes);
    auto task = std::make_unique<FileTask>(host_->NextTaskId(), family_.get(), *host_, f, root_);
    FileTask::Timing fast;
    fast.retryWait = std::chrono::milliseconds(1);
    fast.openRetryWait = std::chrono::milliseconds(1);
    task->setTiming(fast);
    store_->SaveTask(*task);
    return task;
  }
  bool RecordStored(const Task& task) const {
    // A task record lives at tasks/<family id>.<task id>.tsk.
    return fs::exists(dir_.path() / "tasks" /
                      (std::to_string(family_->id()) + "." + std::to_string(task.id()) + ".tsk"));
  }
  static std::string Bytes(std::size_t n) {
    // The fixed seed 42 gives the same pseudo-random content on every run; each char keeps the low
    // byte of one engine output.
    std::mt19937 engine(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(engine());
    return s;
  }
  std::string Uploaded() const { return std::string(remote_->data.begin(), remote_->data.end()); }

  TempDir dir_;
  ShellFolderDataStoreRemote* shell_ = nullptr;
  ScriptedRemote* remote_ = nullptr;
  std::unique_ptr<DataStore> local_;
  std::unique_ptr<DataStore> remoteStore_;
  std::unique_ptr<BinaryFileTaskStore> store_;
  std::unique_ptr<RecordingHost> host_;
  std::unique_ptr<TaskFamily> family_;
  ContainerInfo root_;
  // Shared stop event: tests set it to simulate a halt and reset it before running again.
  Event stop_;
};

TEST_F(FileTaskTest, GroupWithWrongMd5IsResentAndItsBytesTakenBackFirst) {
  // 38 blocks in all: group 0 holds 32, and group 1 holds 5 full blocks plus a 3-byte one. The
  // first close reports a wrong digest, so group 0 is sent twice, 32 + 32 + 6 = 70 writes, and its
  // kGroup bytes are rolled back once.
  const std::string data = Bytes(static_cast<std::size_t>(kGroup + 5 * kBlock + 3));
  auto task = NewTask("a.bin", data);
  remote_->badMd5 = 1;
  ASSERT_EQ(task->Execute(stop_), 1);
  // Finish after a successful run leaves no record on disk, as the last check shows.
  task->Finish(stop_);
  EXPECT_EQ(host_->valuesOf(TaskEvent::kProgressRollback), std::vector<std::int64_t>{kGroup});
  EXPECT_EQ(remote_->writes.size(), 32u + 32u + 6u);
  EXPECT_EQ(Uploaded(), data);
  EXPECT_EQ(remote_->commits, 1);
  // Bytes done equals the file size even though group 0 went twice, because the rollback
  // subtracted the first pass.
  EXPECT_EQ(family_->bytesDone(), static_cast<std::int64_t>(data.size()));
  EXPECT_FALSE(RecordStored(*task));
}

TEST_F(FileTaskTest, FailedBlockRestartsItsGroupAndTenInARowStopTheFamily) {
  const std::string data = Bytes(static_cast<std::size_t>(8 * kBlock));
  auto task = NewTask("b.bin", data);
  // Block 5 fails once, after blocks 0 to 4 have already counted 5 * 32768 bytes.
  remote_->failBlocks = {5};
  ASSERT_EQ(task->Execute(stop_), 1);
  // Blocks 0-4 had been counted; they are taken back and sent again from block 0.
  EXPECT_EQ(host_->valuesOf(TaskEvent::kProgressRollback), std::vector<std::int64_t>{5 * kBlock});
  EXPECT_EQ(Uploaded(), data);
  EXPECT_EQ(family_->bytesDone(), static_cast<std::int64_t>(data.size()));

  auto stuck = NewTask("c.bin", data);
  // With every write failing and the host always asking to retry, the task gives up on its own
  // with kTooManyBlockFailures. It sets the family stop event and keeps its record at the transfer
  // step so it can resume later.
  remote_->failAll = true;
  host_->onError = [](Status) { return TaskAction::kRetry; };
  EXPECT_EQ(stuck->Execute(stop_), 0);
  EXPECT_TRUE(stop_.IsSet());
  EXPECT_EQ(host_->valuesOf(TaskEvent::kError), std::vector<std::int64_t>{kTooManyBlockFailures});
  EXPECT_EQ(stuck->step(), FileTask::kStepTransfer);
  EXPECT_TRUE(RecordStored(*stuck));
}

TEST_F(FileTaskTest, RestoredTaskResumesAtItsFirstUnfinishedGroup) {
  // Three groups: 32 blocks, 32 blocks, and one 100-byte block.
  const std::string data = Bytes(static_cast<std::size_t>(2 * kGroup + 100));
  auto first = NewTask("r.bin", data);
  // Run the first group and ten blocks of the second, then "crash": no Finish.
  int blocks = 0;
  host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) {
    // The 42nd positive progress event is the tenth block of group 1; setting stop_ there halts
    // the run.
    if (e == TaskEvent::kProgress && v > 0 && ++blocks == 42) stop_.Set();
  };
  ASSERT_EQ(first->Execute(stop_), 0);
  host_->onEvent = nullptr;
  stop_.Reset();
  EXPECT_EQ(family_->bytesDone(), 42 * kBlock);

  // The record taken at this point is what a restart would load.
  TaskRecord record = first->Record();
  first.reset();
  auto task = FileTask::Restore(family_.get(), *host_, record);
  ASSERT_EQ(task->step(), FileTask::kStepTransfer);
  remote_->writes.clear();
  ASSERT_EQ(task->Execute(stop_), 1);
  // Only group 1's ten counted blocks are taken back, since group 0 stays done. The resumed run
  // writes group 1's 32 blocks and group 2's one block, 33 in all.
  EXPECT_EQ(host_->valuesOf(TaskEvent::kProgressRollback), std::vector<std::int64_t>{10 * kBlock});
  ASSERT_FALSE(remote_->writes.empty());
  EXPECT_EQ(remote_->writes.front(), 32u);  // group 0 is not sent again
  EXPECT_EQ(remote_->writes.size(), 33u);
  EXPECT_EQ(Uploaded(), data);
  EXPECT_EQ(family_->bytesDone(), static_cast<std::int64_t>(data.size()));
}

TEST_F(FileTaskTest, PlainHttpTransferHostIsRefusedForAnHttpsSession) {
  auto task = NewTask("h.bin", "hello");
  // The transfer host comes from the item CreateItem returns, so the http check falls between the
  // create and any stream. The task reports kInsecureTransferHost, keeps the family destination
  // and writes nothing.
  remote_->transferHost = "http://127.0.0.1:9";
  EXPECT_EQ(task->Execute(stop_), 0);
  EXPECT_EQ(host_->valuesOf(TaskEvent::kError), std::vector<std::int64_t>{kInsecureTransferHost});
  EXPECT_EQ(family_->destination(), remoteStore_.get());
  EXPECT_TRUE(remote_->writes.empty());
}

TEST_F(FileTaskTest, ExistingNameWaitsForTheDecisionAndOverwriteOnceIsUsedUp) {
  // With the name taken and the policy at its default, the first create goes out without overwrite
  // and the host's default answer stops the run. The task stays at the create step, so the next
  // run repeats the create.
  remote_->exists = true;
  auto task = NewTask("x.txt", "content");
  EXPECT_EQ(task->Execute(stop_), 0);  // the host answers Stop
  EXPECT_EQ(host_->valuesOf(TaskEvent::kError), std::vector<std::int64_t>{kFileExists});
  EXPECT_EQ(task->step(), FileTask::kStepCreate);
  stop_.Reset();
  // kOverwriteOnce makes the repeated create pass overwrite 1, then falls back to kAsk so the next
  // conflict asks again.
  family_->overwritePolicy = OverwritePolicy::kOverwriteOnce;
  EXPECT_EQ(task->Execute(stop_), 1);
  EXPECT_EQ(remote_->overwriteFlags, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(family_->overwritePolicy.load(), OverwritePolicy::kAsk);
  EXPECT_EQ(Uploaded(), "content");
}

TEST_F(FileTaskTest, EmptyFileReachesTheCreateRefusalAndIsSkipped) {
  auto task = NewTask("empty.txt", "");
  // The empty file is refused at create. Because the host maps kEmptyUpload to Skip, Execute still
  // returns 1, the task finishes, its record goes and the family is not stopped.
  host_->onError = [](Status code) {
    return code == kEmptyUpload ? TaskAction::kSkip : TaskAction::kStop;
  };
  EXPECT_EQ(task->Execute(stop_), 1);
  EXPECT_EQ(host_->valuesOf(TaskEvent::kError), std::vector<std::int64_t>{kEmptyUpload});
  EXPECT_EQ(host_->events().back().event, TaskEvent::kFinished);
  EXPECT_FALSE(RecordStored(*task));
  EXPECT_FALSE(stop_.IsSet());
}

TEST_F(FileTaskTest, CancelRemovesWhatTheTaskMadeAndItsRecord) {
  const std::string data = Bytes(static_cast<std::size_t>(3 * kBlock));
  auto notYet = NewTask("n.bin", data);  // step 0: nothing at the destination
  // Cancel before any create deletes nothing remote and only drops the record.
  EXPECT_EQ(notYet->Cancel(stop_), 1);
  EXPECT_TRUE(remote_->deleted.empty());
  EXPECT_FALSE(RecordStored(*notYet));

  auto made = NewTask("m.bin", data);
  // Stopping right after the first counted block leaves the item created but incomplete. Cancel
  // then deletes it by its destination path and finishes the task.
  host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) {
    if (e == TaskEvent::kProgress && v > 0) stop_.Set();
  };
  EXPECT_EQ(made->Execute(stop_), 0);
  made->Finish(stop_);
  host_->onEvent = nullptr;
  stop_.Reset();
  EXPECT_EQ(made->Cancel(stop_), 1);
  EXPECT_EQ(remote_->deleted, std::vector<std::string>{"/My Disk/m.bin"});
  EXPECT_FALSE(RecordStored(*made));
  EXPECT_EQ(host_->events().back().event, TaskEvent::kFinished);
}

TEST_F(FileTaskTest, EncryptionMarksFollowTheFamilyPassword) {
  // With a family password, a plain name gains .lock and becomes kEncrypted. A name ending in LOCK
  // in upper case keeps its name and becomes kAlreadyEncrypted, and an encrypted one also gains
  // .lock. The constructor rewrites the caller's ItemInfo name too, and the transfer size is 10
  // bytes, or 30 once 20 are added for encryption.
  family_->SetPassword("pw");
  struct Case {
    std::string name;
    EncryptionMark mark;
    std::string taskName;
    EncryptionMark taskMark;
    std::string callerName;
  };
  const Case cases[] = {
      {"a.txt", EncryptionMark::kPlain, "a.txt.lock", EncryptionMark::kEncrypted, "a.txt.lock"},
      {"b.LOCK", EncryptionMark::kPlain, "b.LOCK", EncryptionMark::kAlreadyEncrypted, "b.LOCK"},
      {"c.bin", EncryptionMark::kEncrypted, "c.bin.lock", EncryptionMark::kEncrypted, "c.bin.lock"},
  };
  for (const Case& c : cases) {
    ItemInfo f = LocalFile(c.name, "0123456789");
    f.encryption = c.mark;
    FileTask task(1, family_.get(), *host_, f, root_);
    EXPECT_EQ(task.sourceFile().name, c.taskName) << c.name;
    EXPECT_EQ(task.sourceFile().encryption, c.taskMark) << c.name;
    EXPECT_EQ(f.name, c.callerName) << c.name;
    EXPECT_EQ(task.TransferSize(), c.taskMark == EncryptionMark::kAlreadyEncrypted ? 10 : 30);
  }
}

TEST_F(FileTaskTest, DirectoryTaskQueuesSubfoldersAtTheHeadFilesAtTheTail) {
  // Tree t holds folders A and B and files x and y.
  const fs::path tree = dir_.path() / "home" / "up" / "t";
  fs::create_directories(tree / "A");
  fs::create_directories(tree / "B");
  std::ofstream(tree / "x") << "x";
  std::ofstream(tree / "y") << "y";
  const std::string path = shell_->StorePathOf(tree.string());
  ASSERT_EQ(local_->ReachFolder(path), kOk);
  ContainerInfo source;
  ASSERT_EQ(local_->LookupContainerInfo(path, &source), 1);

  remote_->folders.insert("/My Disk/t/");  // the folder exists already
  DirectoryTask task(1, family_.get(), *host_, source, root_);
  EXPECT_EQ(task.Execute(stop_), 0);  // the host stops the family for a decision
  EXPECT_EQ(host_->valuesOf(TaskEvent::kError), std::vector<std::int64_t>{kFileExists});
  // Nothing is queued until the folder decision is made.
  EXPECT_TRUE(family_->QueueEmpty());
  stop_.Reset();
  // kMergeOnce lets the task use the existing /My Disk/t/ and then resets to kAsk.
  family_->folderOverwritePolicy = FolderOverwritePolicy::kMergeOnce;
  EXPECT_EQ(task.Execute(stop_), 1);
  EXPECT_EQ(family_->folderOverwritePolicy.load(), FolderOverwritePolicy::kAsk);
  EXPECT_EQ(task.createdFolder().path, "/My Disk/t/");

  std::vector<std::string> queued;
  family_->ForEachQueued([&](Task& t) {
    if (auto* d = dynamic_cast<DirectoryTask*>(&t)) queued.push_back("dir " + d->sourceFolder().name);
    if (auto* f = dynamic_cast<FileTask*>(&t)) {
      queued.push_back("file " + f->sourceFile().name);
      EXPECT_EQ(f->destinationFolder().path, "/My Disk/t/");
    }
  });
  // Each subfolder is pushed at the head, so queuing A and then B leaves B first. Files go to the
  // tail, x then y, all aimed at the created folder.
  EXPECT_EQ(queued, (std::vector<std::string>{"dir B", "dir A", "file x", "file y"}));
  // The children are stored, the directory task itself is not.
  TaskFamilyMap families;
  testing::TestRestorer restorer;
  // Saving and reloading the family yields exactly the four children as its queue.
  store_->SaveFamily(*family_);
  ASSERT_EQ(store_->Load(restorer, families), kOk);
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families.begin()->second->QueueSize(), 4u);
}

}  // namespace
}  // namespace zeph
