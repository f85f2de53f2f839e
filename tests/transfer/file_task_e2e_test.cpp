// File and directory tasks against the real emulator, run the way an executor runs them
// (Execute then Finish, with the executor's stop event) but without the task manager: the
// local store on a temporary home folder on one side, the signed-in "My Disk" on the other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>

#include "core/data_store.h"
#include "core/service_addresses.h"
#include "core/shell_folder_data_store_remote.h"
#include "emulator/emulator_fixture.h"
#include "security/encrypted_file.h"
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"
#include "service/remote/velmor_data_store_spaces.h"
#include "support/test_files.h"
#include "transfer/binary_file_task_store.h"
#include "transfer/directory_task.h"
#include "transfer/file_task.h"
#include "transfer/task_manager.h"
#include "transfer/transfer_support.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using emulator::test::EmulatorTest;
using testing::RecordingHost;
using testing::RunFamily;
using namespace std::chrono_literals;

// Upper bound for each RunFamily call, for the login reply and for each WaitFor poll in these
// tests.
constexpr auto kDeadline = 60s;
// Byte size of one transfer block. A group is 32 blocks, 1048576 bytes, and the tests size their
// files and check their progress and rollback counts in these units.
constexpr std::int64_t kBlock = 32768;
constexpr std::int64_t kGroup = kBlock * 32;

using zeph::test::RandomBytes;
using zeph::test::ReadFile;
using zeph::test::Tree;
using zeph::test::WriteFile;

// Each test gets a signed-in session on the emulator, a local store rooted at a temporary home
// with "up" and "down" folders, the remote "My Disk" store, a task store on disk and a recording
// host that hands out task ids and answers task reports.
class FileTaskE2E : public EmulatorTest {
 protected:
  // Order matters: SignIn fills values_ before the session is built from it, and shell_ is taken
  // from the shell store before ownership moves into local_. Errors are answered with kStop unless
  // a test swaps onError, so a failing task ends its run instead of retrying.
  void SetUp() override {
    EmulatorTest::SetUp();
    home_ = fs::path(data_dir) / "home";
    fs::create_directories(home_ / "up");
    fs::create_directories(home_ / "down");
    SignIn("alice");
    session_ = std::make_unique<VelmorDataStoreRemote>(values_);
    ASSERT_EQ(session_->initStatus(), kOk);
    ShellFolderOptions options;
    options.homeDir = home_.string();
    options.showHiddenFiles = false;
    auto shell = std::make_unique<ShellFolderDataStoreRemote>(options);
    shell_ = shell.get();
    local_ = std::make_unique<DataStore>(std::move(shell));
    remote_ = NewRemoteStore();
    taskStore_ = std::make_unique<BinaryFileTaskStore>(fs::path(data_dir) / "tasks");
    host_ = std::make_unique<RecordingHost>(*taskStore_);
    host_->onError = [](Status) { return TaskAction::kStop; };
  }
  // The host goes first because it holds a reference to the task store, and the session goes last
  // because every remote store holds its raw pointer.
  void TearDown() override {
    host_.reset();
    local_.reset();
    remote_.reset();
    session_.reset();
    EmulatorTest::TearDown();
  }

  // A new DataStore over the shared session and the root folder id found at sign-in; callers use
  // one to list what the service holds at that moment.
  std::unique_ptr<DataStore> NewRemoteStore() {
    return std::make_unique<DataStore>(
        std::make_unique<VelmorDataStoreMyDisk>(session_.get(), rootId_, 0xFFFF, false, "My Disk"));
  }

  // Logs in with a plain form POST, waits on a promise for the reply, then takes the two cookies
  // and the root folder id from the JSON envelope into values_ for the session.
  void SignIn(const std::string& user) {
    HttpRequestorOptions o;
    // The CA file is optional in the emulator's lines; an empty string is passed when it is
    // absent.
    o.caFile = emu->lines.count("ca_file") ? emu->lines.at("ca_file") : std::string();
    o.connectTimeout = 5s;
    o.receiveTimeout = 20s;
    HttpRequestor requestor;
    ASSERT_EQ(requestor.Initialize(emu->lines.at("api_base"), o), kOk);
    HttpRequest request;
    request.verb = "POST";
    request.path = ServiceAddresses::kLoginPath;
    request.headers = "Content-Type: application/x-www-form-urlencoded";
    request.body = FormatPlaceholders(ServiceAddresses::kLoginForm,
                                      {user, emu->passwords.at(user), "demo", ""});
    // The promise is shared with the callback, so it stays alive for as long as the requestor
    // holds the callback, whichever thread calls it.
    auto done = std::make_shared<std::promise<HttpResponse>>();
    auto future = done->get_future();
    ASSERT_EQ(requestor.SendRequest(std::move(request),
                                    [done](Status, HttpResponse r) { done->set_value(std::move(r)); }),
              kOk);
    // Waiting with a bound keeps a missing reply from hanging the test; get() is only reached once
    // the future is ready.
    ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    HttpResponse response = future.get();
    JsonResponse envelope;
    ASSERT_EQ(envelope.Parse(response.body), kOk) << response.body;
    values_.apiBase = emu->lines.at("api_base");
    values_.fileBase = emu->lines.at("file_base");
    values_.authCookie = HttpRequestor::GetCookieValue(response.setCookies, "AUTH_PRO");
    values_.sessionCookie = HttpRequestor::GetCookieValue(response.setCookies, "PHPSESSID");
    values_.rootLabel = "My Disk";
    values_.options = o;
    const std::string* dir = json::TextField(*envelope.object, "dirid");
    ASSERT_NE(dir, nullptr);
    // The envelope gives the root id as decimal text.
    rootId_ = json::DecimalToU64(*dir);
  }

  // The local store's record of a file or folder below the temporary home.
  std::string LocalPath(const fs::path& p) const { return shell_->StorePathOf(p.string()); }
  // The store path of a file is its parent folder's store path with the name appended directly, so
  // the parent path is expected to end with its separator. The modify time is a fixed constant,
  // not the file's own.
  ItemInfo LocalFile(const fs::path& p) {
    ItemInfo f;
    f.name = p.filename().string();
    f.path = LocalPath(p.parent_path()) + f.name;
    f.size = static_cast<std::int64_t>(fs::file_size(p));
    f.modifyTime = 116444736000000000LL + 1700000000LL * 10000000LL;
    return f;
  }
  // The folder is reached before its info is looked up; the lookup returns 1 when the info is
  // found.
  ContainerInfo LocalFolder(const fs::path& p) {
    const std::string path = LocalPath(p);
    EXPECT_EQ(local_->ReachFolder(path), kOk) << path;
    ContainerInfo c;
    EXPECT_EQ(local_->LookupContainerInfo(path, &c), 1) << path;
    return c;
  }
  // A file or folder of My Disk as a fresh listing shows it.
  template <class Info>
  Info RemoteChild(DataStore& store, const ContainerInfo& folder, const std::string& name) {
    // Children are indexed as one range, containers and items together. The dynamic_cast picks out
    // only children of the asked kind, so a folder and a file with the same name are told apart.
    ChildCounts counts = store.GetChildCounts(folder);
    EXPECT_EQ(counts.status, kOk);
    for (std::int32_t i = 0; i < counts.containers + counts.items; ++i) {
      ChildInfo child = store.GetChildInfo(folder, i);
      if (auto* info = dynamic_cast<Info*>(child.info.get()); info && info->name == name)
        return *info;
    }
    // On a miss the test is marked failed but goes on with a default-made Info.
    ADD_FAILURE() << name << " not in " << folder.path;
    return Info();
  }

  // Ids are pre-incremented from 1, so the first family of a test gets id 2; source and
  // destination labels are fixed.
  std::unique_ptr<TaskFamily> Family(FamilyKind kind, DataStore* source, DataStore* dest) {
    return std::make_unique<TaskFamily>(++familyId_, kind, source, false, "src", dest, false, "dst");
  }

  // Uploads `path` into My Disk's root; the task runs to its end.
  ItemInfo Upload(const fs::path& path, const std::string& password = {}) {
    auto family = Family(FamilyKind::kUpload, local_.get(), remote_.get());
    family->SetPassword(password);
    ItemInfo source = LocalFile(path);
    family->PushBack(std::make_unique<FileTask>(host_->NextTaskId(), family.get(), *host_, source,
                                                remote_->RootInfo()));
    Event stop;
    EXPECT_TRUE(RunFamily(*family, stop, kDeadline));
    EXPECT_TRUE(family->QueueEmpty());
    EXPECT_EQ(family->bytesDone(), static_cast<std::int64_t>(fs::file_size(path)) +
                                       (password.empty() ? 0 : 20));
    return source;  // with the name the task gave it
  }

  // Downloads My Disk's file `name` into home/down.
  fs::path Download(const std::string& name) {
    // A fresh store, so the listing includes what was just uploaded; the file is found by name in
    // the root and saved into home/down under the same name.
    auto fresh = NewRemoteStore();
    ItemInfo item = RemoteChild<ItemInfo>(*fresh, fresh->RootInfo(), name);
    auto family = Family(FamilyKind::kDownload, fresh.get(), local_.get());
    family->PushBack(std::make_unique<FileTask>(host_->NextTaskId(), family.get(), *host_, item,
                                                LocalFolder(home_ / "down")));
    Event stop;
    EXPECT_TRUE(RunFamily(*family, stop, kDeadline));
    EXPECT_TRUE(family->QueueEmpty());
    EXPECT_EQ(family->bytesDone(), item.size);
    return home_ / "down" / name;
  }

  // Sets or clears an emulator fault through its admin endpoint; the form is passed through as
  // given, and anything but HTTP 200 stops the test.
  void SetFault(const std::string& form) {
    auto r = http->request("POST", api("/admin/faults"), form,
                           {"Content-Type: application/x-www-form-urlencoded",
                            "X-Admin-Token: " + emu->lines.at("admin_token")});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  fs::path home_;
  VelmorSessionValues values_;
  std::uint64_t rootId_ = 0;
  std::unique_ptr<VelmorDataStoreRemote> session_;
  ShellFolderDataStoreRemote* shell_ = nullptr;
  std::unique_ptr<DataStore> local_;
  std::unique_ptr<DataStore> remote_;
  std::unique_ptr<BinaryFileTaskStore> taskStore_;
  std::unique_ptr<RecordingHost> host_;
  std::int32_t familyId_ = 1;
};

// 2.5 groups plus 123 bytes make two full groups and a partial third. A clean run has no rollbacks
// and no errors, leaves no .tmp file beside the download, and leaves no .tsk record in the task
// folder.
TEST_F(FileTaskE2E, TwoAndAHalfGroupsGoUpAndComeBackByteIdentical) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup * 5 / 2 + 123), 1);
  WriteFile(home_ / "up" / "big.bin", data);
  Upload(home_ / "up" / "big.bin");
  EXPECT_TRUE(host_->valuesOf(TaskEvent::kProgressRollback).empty());
  EXPECT_TRUE(host_->valuesOf(TaskEvent::kError).empty());
  EXPECT_TRUE(ReadFile(Download("big.bin")) == data);
  EXPECT_FALSE(fs::exists(home_ / "down" / "big.bin.tmp"));
  // Done tasks leave no record behind.
  EXPECT_TRUE(fs::is_empty(fs::path(data_dir) / "tasks") ||
              std::none_of(fs::directory_iterator(fs::path(data_dir) / "tasks"), fs::directory_iterator(),
                           [](const fs::directory_entry& e) { return e.path().extension() == ".tsk"; }));
}

// A restorer over the test's stores: the stored family and its file task come back.
class Restorer : public TaskStoreRestorer {
 public:
  // Used by Load to rebuild what the task store holds.
  Restorer(DataStore* local, DataStore* remote, TaskHost& host)
      : local_(local), remote_(remote), host_(host) {}
  // A download reads from the remote store and writes to the local one, and any other kind the
  // other way round; the stored paths are reused as the family's labels.
  std::unique_ptr<TaskFamily> RestoreFamily(const FamilyRecord& r) override {
    const bool down = r.kind == FamilyKind::kDownload;
    return std::make_unique<TaskFamily>(r.id, r.kind, down ? remote_ : local_, false, r.sourcePath,
                                        down ? local_ : remote_, false, r.destinationPath);
  }
  std::unique_ptr<Task> RestoreTask(TaskFamily& family, TaskRecord record) override {
    return RestoreTransferTask(family, host_, record);
  }

 private:
  DataStore* local_;
  DataStore* remote_;
  TaskHost& host_;
};

// 2 groups plus 5000 bytes is 65 blocks: 32, 32 and one partial.
TEST_F(FileTaskE2E, InterruptedUploadResumesFromTheStoredRecordAndCommits) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup * 2 + 5000), 2);
  WriteFile(home_ / "up" / "resume.bin", data);
  {
    auto family = Family(FamilyKind::kUpload, local_.get(), remote_.get());
    ItemInfo source = LocalFile(home_ / "up" / "resume.bin");
    family->PushBack(std::make_unique<FileTask>(host_->NextTaskId(), family.get(), *host_, source,
                                                remote_->RootInfo()));
    // The family and its task are saved before running, so a later Load finds them even though the
    // run is cut short.
    taskStore_->SaveFamily(*family);
    family->ForEachQueued([&](Task& t) { taskStore_->SaveTask(t); });
    // Stop in the middle of the second group: the first is verified, ten blocks of the second
    // have gone.
    Event stop;
    int blocks = 0;
    // Only progress reports with a positive value count as blocks. The 42nd is 32 blocks of the
    // first group plus 10 of the second, and stopping there leaves the second group unfinished.
    host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) {
      if (e == TaskEvent::kProgress && v > 0 && ++blocks == 42) stop.Set();
    };
    ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
    ASSERT_FALSE(family->QueueEmpty());
    // Finish took the ten blocks of the unfinished group back.
    EXPECT_EQ(host_->valuesOf(TaskEvent::kProgressRollback), std::vector<std::int64_t>{10 * kBlock});
    EXPECT_EQ(family->bytesDone(), kGroup);
    host_->onEvent = nullptr;
  }  // the program ends

  Restorer restorer(local_.get(), remote_.get(), *host_);
  TaskFamilyMap families;
  ASSERT_EQ(taskStore_->Load(restorer, families), kOk);
  ASSERT_EQ(families.size(), 1u);
  TaskFamily& family = *families.begin()->second;
  EXPECT_EQ(family.bytesDone(), kGroup);
  // The head task is taken to look at its stored block state and is put back with ReturnCurrent
  // before the family runs again.
  auto* task = dynamic_cast<FileTask*>(family.TakeHead());
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->step(), FileTask::kStepTransfer);
  const std::vector<bool>& pending = task->pendingBlocks();
  // 65 blocks, the first 32 done (index 31 the last of them) and index 32, the first block of the
  // second group, pending again.
  ASSERT_EQ(pending.size(), 65u);
  EXPECT_EQ(std::count(pending.begin(), pending.end(), false), 32);
  EXPECT_FALSE(pending[31]);
  EXPECT_TRUE(pending[32]);
  family.ReturnCurrent();

  int sent = 0;
  host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) { sent += e == TaskEvent::kProgress && v > 0; };
  Event stop;
  ASSERT_TRUE(RunFamily(family, stop, kDeadline));
  EXPECT_TRUE(family.QueueEmpty());
  // 33 is the 32 blocks of the second group plus the one partial block of the third; no block of
  // the first group is sent again.
  EXPECT_EQ(sent, 33);  // only the second and third groups went again
  EXPECT_EQ(family.bytesDone(), static_cast<std::int64_t>(data.size()));
  host_->onEvent = nullptr;
  EXPECT_TRUE(ReadFile(Download("resume.bin")) == data);
}

// 2.5 groups is 80 blocks. Stopping at the 40th is 32 blocks of the first group plus 8 of the
// second.
TEST_F(FileTaskE2E, InterruptedDownloadResumesIntoItsUnfinishedFile) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup * 5 / 2), 8);
  WriteFile(home_ / "up" / "down.bin", data);
  Upload(home_ / "up" / "down.bin");
  auto listing = NewRemoteStore();
  {
    ItemInfo item = RemoteChild<ItemInfo>(*listing, listing->RootInfo(), "down.bin");
    auto family = Family(FamilyKind::kDownload, listing.get(), local_.get());
    family->PushBack(std::make_unique<FileTask>(host_->NextTaskId(), family.get(), *host_, item,
                                                LocalFolder(home_ / "down")));
    taskStore_->SaveFamily(*family);
    family->ForEachQueued([&](Task& t) { taskStore_->SaveTask(t); });
    Event stop;
    int blocks = 0;
    host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) {
      if (e == TaskEvent::kProgress && v > 0 && ++blocks == 40) stop.Set();
    };
    ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
    host_->onEvent = nullptr;
    ASSERT_FALSE(family->QueueEmpty());
    // While unfinished, the data sits in a ".tmp" file and the final name does not exist yet.
    EXPECT_TRUE(fs::exists(home_ / "down" / "down.bin.tmp"));
    EXPECT_FALSE(fs::exists(home_ / "down" / "down.bin"));
  }  // the program ends; the family's store (moved to the file host) is gone with it

  // The listing store is passed as the remote side, so the restored download reads from the store
  // that listed the item.
  Restorer restorer(local_.get(), listing.get(), *host_);
  TaskFamilyMap families;
  ASSERT_EQ(taskStore_->Load(restorer, families), kOk);
  TaskFamily* family = nullptr;
  for (auto& [id, f] : families)
    if (f->kind() == FamilyKind::kDownload) family = f.get();
  ASSERT_NE(family, nullptr);
  // The unfinished second group is not counted after restore; only the first group stays in
  // bytesDone.
  EXPECT_EQ(family->bytesDone(), kGroup);
  int sent = 0;
  host_->onEvent = [&](Task&, TaskEvent e, std::int64_t v) { sent += e == TaskEvent::kProgress && v > 0; };
  Event stop;
  ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
  host_->onEvent = nullptr;
  EXPECT_TRUE(family->QueueEmpty());
  // 48 is the 80 blocks less the 32 of the finished first group, so the whole second group is
  // fetched again.
  EXPECT_EQ(sent, 48);
  EXPECT_EQ(family->bytesDone(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(ReadFile(home_ / "down" / "down.bin") == data);
  EXPECT_FALSE(fs::exists(home_ / "down" / "down.bin.tmp"));
}

// Two groups: a full one and 3 blocks plus 7 bytes. The fault is set on the emulator's stream
// close with an md5 option before the upload starts.
TEST_F(FileTaskE2E, GroupWithWrongMd5IsSentAgainAndTheFileEndsRight) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup + 3 * kBlock + 7), 3);
  WriteFile(home_ / "up" / "checked.bin", data);
  SetFault("endpoint=idtv1/stream/close&md5=1");
  int rollbacks = 0;
  // The first rollback clears the fault, so only the first group is sent twice and the retry
  // succeeds; the count keeps the clear from being sent again.
  host_->onEvent = [&](Task&, TaskEvent e, std::int64_t) {
    if (e == TaskEvent::kProgressRollback && ++rollbacks == 1) SetFault("clear=1");
  };
  Upload(home_ / "up" / "checked.bin");
  host_->onEvent = nullptr;
  // The rollback takes back the whole first group, kGroup bytes.
  EXPECT_EQ(host_->valuesOf(TaskEvent::kProgressRollback), std::vector<std::int64_t>{kGroup});
  EXPECT_TRUE(ReadFile(Download("checked.bin")) == data);
}

// A password renames the upload with a ".lock" suffix and makes it 20 bytes longer on the service.
TEST_F(FileTaskE2E, EncryptedUploadIsStoredTwentyBytesLongerAndDownloadsEncrypted) {
  const std::string data = RandomBytes(static_cast<std::size_t>(kGroup + 1000), 4);
  WriteFile(home_ / "up" / "secret.txt", data);
  ItemInfo sent = Upload(home_ / "up" / "secret.txt", "pa55word");
  EXPECT_EQ(sent.name, "secret.txt.lock");
  auto fresh = NewRemoteStore();
  ItemInfo stored = RemoteChild<ItemInfo>(*fresh, fresh->RootInfo(), "secret.txt.lock");
  EXPECT_EQ(stored.size, static_cast<std::int64_t>(data.size()) + 20);

  const fs::path got = Download("secret.txt.lock");
  ASSERT_EQ(fs::file_size(got), data.size() + 20);
  // The same bytes as the encrypted-file writer makes, and they decrypt to the original.
  ASSERT_EQ(EncryptFile(home_ / "up" / "secret.txt", home_ / "expected.lock", "pa55word"), kOk);
  EXPECT_TRUE(ReadFile(got) == ReadFile(home_ / "expected.lock"));
  ASSERT_EQ(DecryptDownloadedFile(got, home_ / "plain.txt", "pa55word"), kOk);
  EXPECT_TRUE(ReadFile(home_ / "plain.txt") == data);
}

// The tree mixes a 5-byte file at the top with two files in a subfolder: 3 blocks plus 11 bytes,
// and 70000 bytes, which is 2 blocks plus a partial one.
TEST_F(FileTaskE2E, DirectoryTreeGoesUpAndComesBackTheSame) {
  const fs::path tree = home_ / "up" / "tree";
  WriteFile(tree / "a.txt", "alpha");
  WriteFile(tree / "sub" / "b.bin", RandomBytes(static_cast<std::size_t>(kBlock * 3 + 11), 5));
  WriteFile(tree / "sub" / "c.bin", RandomBytes(70000, 6));
  {
    auto family = Family(FamilyKind::kUpload, local_.get(), remote_.get());
    family->PushBack(std::make_unique<DirectoryTask>(host_->NextTaskId(), family.get(), *host_,
                                                     LocalFolder(tree), remote_->RootInfo()));
    Event stop;
    ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
    EXPECT_TRUE(family->QueueEmpty());
    EXPECT_TRUE(host_->valuesOf(TaskEvent::kError).empty());
  }
  auto fresh = NewRemoteStore();
  // The upload made "tree" in the root; it is found by listing a fresh store, then downloaded into
  // home/down and compared as a map of relative paths to contents.
  ContainerInfo remoteTree = RemoteChild<ContainerInfo>(*fresh, fresh->RootInfo(), "tree");
  auto family = Family(FamilyKind::kDownload, fresh.get(), local_.get());
  family->PushBack(std::make_unique<DirectoryTask>(host_->NextTaskId(), family.get(), *host_,
                                                   remoteTree, LocalFolder(home_ / "down")));
  Event stop;
  ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
  EXPECT_TRUE(family->QueueEmpty());
  EXPECT_TRUE(host_->valuesOf(TaskEvent::kError).empty());
  EXPECT_EQ(Tree(home_ / "down" / "tree"), Tree(tree));
}

// Waits for `pred` with a deadline, looking every 20 ms.
bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Event().Wait(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(FileTaskE2E, TaskManagerRunsAFolderUploadAndAsksBeforeOverwriting) {
  const fs::path tree = home_ / "up" / "managed";
  WriteFile(tree / "one.txt", "first");
  WriteFile(tree / "deep" / "two.bin", RandomBytes(static_cast<std::size_t>(kGroup + 9), 9));
  BinaryFileTaskStore store(fs::path(data_dir) / "managed-tasks");
  TaskManager manager(store);
  ASSERT_EQ(manager.Start(), kOk);
  // The returned check copies id and holds the manager by reference; it holds once the family
  // exists and its state is kFinished.
  auto finished = [&](std::int32_t id) {
    return [&manager, id] {
      TaskFamily* f = manager.FindFamily(id);
      return f && f->state.load() == FamilyState::kFinished;
    };
  };

  ContainerInfo folder = LocalFolder(tree);
  auto family = manager.CreateFamily(manager.NextFamilyId(), local_.get(), tree.string(),
                                     remote_.get(), "/My Disk/", &folder, FamilyKind::kUpload);
  ASSERT_NE(family, nullptr);
  family->PushBack(std::make_unique<DirectoryTask>(manager.NextTaskId(), family.get(), manager,
                                                   folder, remote_->RootInfo()));
  const std::int32_t id = family->id();
  // The family runs on the manager's own threads; the test only polls its state.
  ASSERT_EQ(manager.AddFamily(std::move(family), false), kOk);
  ASSERT_TRUE(WaitFor(finished(id), kDeadline));
  // 5 bytes of "first" plus kGroup plus 9 bytes of two.bin.
  EXPECT_EQ(manager.FindFamily(id)->bytesDone(), 5 + kGroup + 9);

  // The same file again: the family waits for a decision, then overwrites once.
  WriteFile(tree / "one.txt", "second");
  ItemInfo again = LocalFile(tree / "one.txt");
  auto listing = NewRemoteStore();
  ContainerInfo managed = RemoteChild<ContainerInfo>(*listing, listing->RootInfo(), "managed");
  // Uploading one.txt again into the "managed" folder finds the file there and leaves the family
  // waiting for a decision.
  auto second = manager.CreateFamily(manager.NextFamilyId(), local_.get(), "one.txt",
                                     remote_.get(), managed.path, &again, FamilyKind::kUpload);
  second->PushBack(std::make_unique<FileTask>(manager.NextTaskId(), second.get(), manager, again,
                                              managed));
  const std::int32_t id2 = second->id();
  ASSERT_EQ(manager.AddFamily(std::move(second), false), kOk);
  ASSERT_TRUE(WaitFor([&] { return manager.AwaitingDecision(id2); }, kDeadline));
  // Overwriting once answers this one conflict; ResolveConflict returns 1 here.
  EXPECT_EQ(manager.ResolveConflict(id2, OverwritePolicy::kOverwriteOnce), 1);
  ASSERT_TRUE(WaitFor(finished(id2), kDeadline));
  EXPECT_TRUE(manager.Shutdown(std::chrono::seconds(10)));

  auto check = NewRemoteStore();
  ContainerInfo remoteTree = RemoteChild<ContainerInfo>(*check, check->RootInfo(), "managed");
  auto down = Family(FamilyKind::kDownload, check.get(), local_.get());
  down->PushBack(std::make_unique<DirectoryTask>(host_->NextTaskId(), down.get(), *host_,
                                                 remoteTree, LocalFolder(home_ / "down")));
  Event stop;
  ASSERT_TRUE(RunFamily(*down, stop, kDeadline));
  // The downloaded copy must match the local tree, which now holds "second" in one.txt, so the
  // overwrite took place.
  EXPECT_EQ(Tree(home_ / "down" / "managed"), Tree(tree));
}

// My Disk as a service would show it that names a file ".." (the emulator refuses to make
// one): the listing of the file "dots" comes back with that name.
class DotsMyDisk : public VelmorDataStoreMyDisk {
 public:
  using VelmorDataStoreMyDisk::VelmorDataStoreMyDisk;
  // Lists as the base class does, waits up to 20 s for the result, then renames any item called
  // "dots" to ".." with a matching path.
  Status ListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                      ItemSortOrder order, AsyncResultOut result) override {
    Status s = VelmorDataStoreMyDisk::ListSubItems(folder, first, count, order, result);
    // A failed call or no result object is passed on unchanged.
    if (Failed(s) || !*result) return s;
    WaitForResult(**result, false, std::chrono::milliseconds(20000));
    // any_cast to a pointer gives null when the value holds another type, so such a result is
    // returned untouched.
    if (auto* t = std::any_cast<ListSubItemsTuple>(&(*result)->value()); t && std::get<1>(*t))
      for (auto& item : *std::get<1>(*t))
        if (item->info.name == "dots") {
          item->info.name = "..";
          item->info.path = folder.path + "..";
        }
    return s;
  }
};

// The folder and its two files are made through the emulator's own API, then listed through
// DotsMyDisk, so the download sees a child named "..".
TEST_F(FileTaskE2E, DownloadedNamesNeverLeaveTheChosenFolder) {
  // A folder on the service holding a file named "..", and a harmless one.
  auto s = login("alice");
  auto made = post(api("/directory/create"), "parentid=" + std::to_string(rootId_) + "&dirname=odd", s);
  ASSERT_EQ(made.status, 200) << made.body;
  auto fresh = NewRemoteStore();
  ContainerInfo odd = RemoteChild<ContainerInfo>(*fresh, fresh->RootInfo(), "odd");
  const std::string oddId = std::to_string(IdAsUint64(odd.id));
  upload(s, oddId, "dots", "escaped");
  upload(s, oddId, "fine.txt", "fine");
  auto listing = std::make_unique<DataStore>(
      std::make_unique<DotsMyDisk>(session_.get(), rootId_, 0xFFFF, false, "My Disk"));
  odd = RemoteChild<ContainerInfo>(*listing, listing->RootInfo(), "odd");

  std::vector<Status> errors;
  // Each error is recorded and answered with kSkip, so the bad item is dropped and the rest of the
  // folder still downloads.
  host_->onError = [&](Status code) {
    errors.push_back(code);
    return TaskAction::kSkip;
  };
  auto family = Family(FamilyKind::kDownload, listing.get(), local_.get());
  family->PushBack(std::make_unique<DirectoryTask>(host_->NextTaskId(), family.get(), *host_, odd,
                                                   LocalFolder(home_ / "down")));
  Event stop;
  ASSERT_TRUE(RunFamily(*family, stop, kDeadline));
  EXPECT_TRUE(family->QueueEmpty());
  // Exactly one error, kInvalidName, for the ".." item; fine.txt comes down as usual.
  EXPECT_EQ(errors, std::vector<Status>{kInvalidName});
  EXPECT_EQ(ReadFile(home_ / "down" / "odd" / "fine.txt"), "fine");
  // Nothing but the folder itself was written in the chosen folder, nothing beside it.
  EXPECT_EQ(Tree(home_ / "down"), (std::map<std::string, std::string>{{"odd/fine.txt", "fine"}}));
  // Neither a ".." temporary file beside the folder nor one inside it was left behind.
  EXPECT_FALSE(fs::exists(home_ / "down" / "..tmp"));
  EXPECT_FALSE(fs::exists(home_ / "down" / "odd" / "...tmp"));
}

}  // namespace
}  // namespace zeph
