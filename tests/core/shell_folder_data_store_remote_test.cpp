// The local store over a temporary folder tree, alone and through a DataStore.
#include "core/shell_folder_data_store_remote.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data_store.h"
#include "core/local_file.h"
#include "core/local_listing.h"
#include "platform/thread_pool.h"
#include "support/scoped_file_permissions.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture builds a private tree: a home "alice" containing "dl", a "vol" folder, and a mounts
// file in the mounts-table line format. Of its four entries, the Computer listing is expected to
// show only "/" and the ext4 volume, as RootComputerAndVolumes checks.
class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-local-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so tmpl then holds the created folder's path.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    sandbox_ = tmpl;
    home_ = sandbox_ / "alice";
    fs::create_directories(home_ / "dl");
    fs::create_directories(sandbox_ / "vol");
    std::ofstream(sandbox_ / "mounts")
        << "/dev/sda1 / ext4 rw 0 0\n"
        << "proc /proc proc rw 0 0\n"
        << "tmpfs /run tmpfs rw 0 0\n"
        << "/dev/sdb1 " << (sandbox_ / "vol").string() << " ext4 rw 0 0\n";
  }
  void TearDown() override {
    std::error_code ec;
    // ReadOnlyFolder removes write permission from "ro", which would stop remove_all from deleting
    // inside it, so the permission is restored first; ec absorbs the error when "ro" does not
    // exist.
    fs::permissions(home_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(sandbox_, ec);
  }

  // Every call builds a fresh store over the same tree, which lets a test model a restart by
  // making a second store.
  std::unique_ptr<DataStore> MakeStore(bool showHidden = false, ThreadPool* pool = nullptr) {
    ShellFolderOptions o;
    o.homeDir = home_.string();
    o.mountsFile = (sandbox_ / "mounts").string();
    o.showHiddenFiles = showHidden;
    o.pool = pool;
    return std::make_unique<DataStore>(std::make_unique<ShellFolderDataStoreRemote>(o));
  }
  static void Write(const fs::path& p, const std::string& data) { std::ofstream(p) << data; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static ContainerInfo Folder(const std::string& path) {
    ContainerInfo c;
    c.path = path;
    // For "alice/dl/", end is 8 and the previous slash is at 5, so the name is "dl". For
    // "Computer/" no earlier slash exists, so the name is "Computer", and the empty root path
    // gives an empty name.
    size_t end = path.size() - 1, slash = path.rfind('/', end - 1);
    c.name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
    return c;
  }
  // Lists `folder` through the store: every child's name, files marked with "*" when
  // inState1 is set.
  static std::vector<std::string> List(DataStore& store, const std::string& folder) {
    std::vector<std::string> out;
    // Every position from 0 to containers + items - 1 is fetched, and entries without info are
    // skipped.
    ChildCounts c = store.GetChildCounts(Folder(folder));
    EXPECT_EQ(c.status, kOk) << folder;
    for (int p = 0; p < c.containers + c.items; ++p) {
      ChildInfo info = store.GetChildInfo(Folder(folder), p);
      EXPECT_EQ(info.status, kOk);
      if (!info.info) continue;
      if (info.info->type() == ObjectType::kContainer)
        out.push_back(static_cast<ContainerInfo&>(*info.info).name + "/");
      else {
        auto& item = static_cast<ItemInfo&>(*info.info);
        out.push_back(item.name + (item.inState1 ? "*" : ""));
      }
    }
    return out;
  }
  template <class Tuple, class Start>
  static Status Run(Start start, Tuple* tuple) {
    RefPtr<AsyncResult> r;
    // If starting the operation fails, that status is returned without waiting. Otherwise the test
    // waits up to five seconds and returns the status unpacked from the result tuple.
    Status s = start(&r);
    if (Failed(s)) return s;
    EXPECT_TRUE(r->event().Wait(5000ms));
    return ReadResult(*r, tuple);
  }
  ItemInfo File(const std::string& folderPath, const std::string& name, std::int64_t size) {
    ItemInfo f;
    f.name = name;
    // The item path is the folder path plus the name, so ("alice/dl/", "a.bin") gives
    // "alice/dl/a.bin".
    f.path = folderPath + name;
    f.size = size;
    return f;
  }

  fs::path sandbox_, home_;
};

TEST_F(LocalStoreTest, RootComputerAndVolumes) {
  auto store = MakeStore();
  // The root has an empty path, and its children are the home folder, named after its last
  // component, and "Computer".
  EXPECT_EQ(store->RootInfo().name, "Desktop");
  EXPECT_EQ(store->RootInfo().path, "");
  EXPECT_EQ(List(*store, ""), (std::vector<std::string>{"alice/", "Computer/"}));
  ContainerInfo computer;
  ASSERT_EQ(store->LookupContainerInfo("Computer/", &computer), 1);
  EXPECT_EQ(computer.spaceKind, ContainerKind::kRoot);
  EXPECT_EQ(computer.privilege, 0x8000);

  // A volume appears as its mount point's last component followed by the full mount point in
  // parentheses.
  std::string vol = "vol (" + (sandbox_ / "vol").string() + ")";
  EXPECT_EQ(List(*store, "Computer/"), (std::vector<std::string>{"Root (/)/", vol + "/"}));
  Write(sandbox_ / "vol" / "x.txt", "x");
  EXPECT_EQ(List(*store, "Computer/" + vol + "/"), (std::vector<std::string>{"x.txt"}));

  auto* local = static_cast<ShellFolderDataStoreRemote*>(&store->remote());
  std::string path;
  // Mapping works both ways: store paths map to disk paths without the trailing slash, while disk
  // paths map under "alice/" inside home and under "Computer/Root (/)/" elsewhere.
  ASSERT_EQ(local->FileSystemPath("Computer/Root (/)/etc/", &path), kOk);
  EXPECT_EQ(path, "/etc");
  EXPECT_EQ(local->StorePathOf((home_ / "dl").string()), "alice/dl/");
  EXPECT_EQ(local->StorePathOf("/etc"), "Computer/Root (/)/etc/");
}

TEST_F(LocalStoreTest, ListingHiddenFilesLinksAndUnfinishedDownloads) {
  fs::create_directories(home_ / "d" / "Sub");
  fs::create_directories(home_ / "d" / "abc");
  fs::create_directories(home_ / "d" / ".cache");
  Write(home_ / "d" / "b.txt", "bb");
  Write(home_ / "d" / "a.txt", "a");
  Write(home_ / "d" / ".secret", "s");
  Write(home_ / "d" / "movie.mkv.tmp", "partial");
  Write(home_ / "d" / "r.LOCK", "l");
  fs::create_symlink(home_ / "d" / "a.txt", home_ / "d" / "link.txt");
  fs::create_directory_symlink(sandbox_, home_ / "d" / "out");
  mkfifo((home_ / "d" / "pipe").c_str(), 0600);

  struct Case {
    bool hidden;
    std::vector<std::string> expected;
  } cases[] = {
      {false, {"abc/", "Sub/", "a.txt", "b.txt", "movie.mkv*", "r.LOCK"}},
      {true, {".cache/", "abc/", "Sub/", ".secret", "a.txt", "b.txt", "movie.mkv*", "r.LOCK"}},
  };
  for (const auto& c : cases) {
    auto store = MakeStore(c.hidden);
    // Each ancestor is listed before the folder under test, as every test here does before working
    // in a folder.
    List(*store, "");
    List(*store, "alice/");
    EXPECT_EQ(List(*store, "alice/d/"), c.expected) << c.hidden;
    ItemInfo movie, lock;
    ASSERT_EQ(store->LookupItemInfo("alice/d/movie.mkv", &movie), 1);
    // Size 7 is the length of "partial", the ".tmp" file's contents.
    EXPECT_EQ(movie.size, 7);
    EXPECT_EQ(movie.inState1, 1);
    ASSERT_EQ(store->LookupItemInfo("alice/d/r.LOCK", &lock), 1);
    // A ".LOCK" name is reported with the encrypted mark.
    EXPECT_EQ(lock.encryption, EncryptionMark::kEncrypted);
    // The modify time must lie above the value that, per the download test's conversion, maps to
    // Unix time 0.
    EXPECT_GT(lock.modifyTime, 116444736000000000LL);
  }
  // A path through a link is refused, never followed out of its folder.
  auto store = MakeStore();
  RefPtr<AsyncResult> r;
  ListSubContainersTuple t;
  // "out" is a link to the sandbox: listing it gives the ENOTDIR status, and a path through it to
  // "vol" is denied.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().ListSubContainersAndItemCount(Folder("alice/d/out/"), o); }, &t),
            StatusFromErrno(ENOTDIR));
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().ListSubContainersAndItemCount(Folder("alice/d/out/vol/"), o); }, &t),
            kAccessDenied);
}

TEST_F(LocalStoreTest, DownloadProtocolAndInterruptedDownload) {
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  ContainerInfo dl;
  ASSERT_EQ(store->LookupContainerInfo("alice/dl/", &dl), 1);
  ASSERT_EQ(List(*store, "alice/dl/").size(), 0u);

  ItemInfo file = File("alice/dl/", "report.pdf", 10);
  // Going by the conversion checked below, 116444736000000000 maps to Unix time 0 and each second
  // adds 10000000, so this value stamps st_mtime 1000000000.
  file.modifyTime = 116444736000000000LL + 1000000000LL * 10000000LL;  // 2001-09-09
  // With the overwrite flag at 0, the file is created as "report.pdf.tmp" already sized to 10
  // bytes, and the record is marked unfinished.
  ASSERT_EQ(store->CreateItem(dl, file, 0), kOk);
  EXPECT_EQ(file.inState1, 1);
  EXPECT_EQ(fs::file_size(home_ / "dl" / "report.pdf.tmp"), 10u);
  EXPECT_FALSE(fs::exists(home_ / "dl" / "report.pdf"));
  EXPECT_EQ(List(*store, "alice/dl/"), (std::vector<std::string>{"report.pdf*"}));

  StatusTuple w;
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().WriteItem(file, Buffer{'h', 'e', 'l', 'l', 'o'}, 0, 5, o); }, &w), kOk);

  // Interrupted here: a fresh store lists the ".tmp" under the final name, inState1 set,
  // and a resumed download writes into it.
  auto again = MakeStore();
  List(*again, "");
  List(*again, "alice/");
  EXPECT_EQ(List(*again, "alice/dl/"), (std::vector<std::string>{"report.pdf*"}));
  ItemInfo resumed;
  ASSERT_EQ(again->LookupItemInfo("alice/dl/report.pdf", &resumed), 1);
  // The size comes from the preallocated ".tmp" file.
  EXPECT_EQ(resumed.size, 10);
  // The time is copied from the first record, because completion stamps it onto the file, which is
  // checked below.
  resumed.modifyTime = file.modifyTime;
  // This writes bytes 5 to 9 after the earlier 0 to 4, so the read returns all ten bytes.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return again->remote().WriteItem(resumed, Buffer{'w', 'o', 'r', 'l', 'd'}, 5, 5, o); }, &w), kOk);
  ReadItemTuple rd;
  ASSERT_EQ(Run([&](AsyncResultOut o) { return again->remote().ReadItem(resumed, 0, 10, o); }, &rd), kOk);
  EXPECT_EQ(std::string(std::get<1>(rd)->begin(), std::get<1>(rd)->end()), "helloworld");

  // Completion renames the ".tmp" to the final name, clears the flag on both the record and the
  // cached entry, and sets the modify time.
  ASSERT_EQ(again->CompleteItem(resumed, 0), kOk);
  EXPECT_EQ(resumed.inState1, 0);
  ItemInfo cached;
  ASSERT_EQ(again->LookupItemInfo("alice/dl/report.pdf", &cached), 1);
  EXPECT_EQ(cached.inState1, 0);
  EXPECT_EQ(Read(home_ / "dl" / "report.pdf"), "helloworld");
  EXPECT_FALSE(fs::exists(home_ / "dl" / "report.pdf.tmp"));
  struct stat st;
  ASSERT_EQ(stat((home_ / "dl" / "report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // Completing a file that is not unfinished is refused.
  EXPECT_EQ(again->CompleteItem(resumed, 0), kUnexpected);

  // The file can be opened at its size; a size that does not match is "not found".
  OpenItemTuple op;
  cached.size = 10;
  ASSERT_EQ(Run([&](AsyncResultOut o) { return again->remote().OpenItem(cached, kOpenRead, o); }, &op), kOk);
  // A valid LocalFile handle is expected when the recorded size matches the file on disk.
  EXPECT_TRUE(std::any_cast<std::shared_ptr<LocalFile>>(std::get<1>(op))->valid());
  cached.size = 11;
  EXPECT_EQ(Run([&](AsyncResultOut o) { return again->remote().OpenItem(cached, kOpenRead, o); }, &op), kFileNotFound);
}

TEST_F(LocalStoreTest, ExistingFileIsNotTouchedWithoutOverwrite) {
  Write(home_ / "dl" / "a.bin", "keep");
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  List(*store, "alice/dl/");
  ItemInfo file = File("alice/dl/", "a.bin", 100);
  // With the overwrite flag at 0, an existing file returns kFileExists and neither the file nor
  // the cache changes; with the flag at 1, the old file is removed and a 100-byte ".tmp" takes its
  // place.
  EXPECT_EQ(store->CreateItem(Folder("alice/dl/"), file, 0), kFileExists);
  EXPECT_EQ(Read(home_ / "dl" / "a.bin"), "keep");
  EXPECT_FALSE(fs::exists(home_ / "dl" / "a.bin.tmp"));
  EXPECT_EQ(List(*store, "alice/dl/"), (std::vector<std::string>{"a.bin"}));  // cache unchanged

  ASSERT_EQ(store->CreateItem(Folder("alice/dl/"), file, 1), kOk);
  EXPECT_FALSE(fs::exists(home_ / "dl" / "a.bin"));
  EXPECT_EQ(fs::file_size(home_ / "dl" / "a.bin.tmp"), 100u);
}

// Deleting an unfinished download removes its ".tmp" only: once the ".tmp" is gone, a
// file under the final name (the user's own) survives.
TEST_F(LocalStoreTest, DeletingAnUnfinishedDownloadNeverTakesTheFinalName) {
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  List(*store, "alice/dl/");
  ItemInfo file = File("alice/dl/", "movie.mkv", 10);
  ASSERT_EQ(store->CreateItem(Folder("alice/dl/"), file, 0), kOk);
  ASSERT_EQ(file.inState1, 1);
  StatusTuple t;
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().DeleteItem(file, o); }, &t), kOk);
  EXPECT_FALSE(fs::exists(home_ / "dl" / "movie.mkv.tmp"));

  Write(home_ / "dl" / "movie.mkv", "the user's own");
  // The record is still marked unfinished, so the delete looks only for the ".tmp", reports not
  // found, and leaves the user's own file alone.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().DeleteItem(file, o); }, &t), kFileNotFound);
  EXPECT_EQ(Read(home_ / "dl" / "movie.mkv"), "the user's own");
}

TEST_F(LocalStoreTest, UnsafeNamesAreRefusedBeforeTouchingTheDisk) {
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  ContainerInfo dl = Folder("alice/dl/");
  Write(home_ / "dl" / "f", "f");
  fs::create_directories(home_ / "dl" / "sub");
  // The explicit length 3 keeps the embedded NUL; the other names are empty, dot, dot-dot, ones
  // with a slash and one that climbs out.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../../x", std::string("a\0b", 3)}) {
    ContainerInfo folder;
    folder.name = bad;
    EXPECT_EQ(store->CreateContainer(dl, folder), kInvalidName) << bad;
    ItemInfo file = File("alice/dl/", bad, 1);
    EXPECT_EQ(store->CreateItem(dl, file, 1), kInvalidName) << bad;
    EXPECT_EQ(store->RenameItem(File("alice/dl/", "f", 1), bad), kInvalidName) << bad;
    EXPECT_EQ(store->RenameContainer(Folder("alice/dl/sub/"), bad), kInvalidName) << bad;
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(home_ / "dl")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f", "sub"}));
  // An iterator equal to the end iterator means "vol" is still empty.
  EXPECT_EQ(fs::directory_iterator(sandbox_ / "vol"), fs::directory_iterator());

  // A record whose path climbs out is refused too; a name is always created in its folder.
  ItemInfo escaping = File("alice/dl/", "ok.bin", 1);
  escaping.path = "alice/dl/../../escaped";
  StatusTuple w;
  // WriteItem works from the record's path and refuses one that climbs out, while CreateItem
  // rebuilds the path from the folder and the name.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().WriteItem(escaping, Buffer{'x'}, 0, 1, o); }, &w), kInvalidName);
  ASSERT_EQ(store->CreateItem(dl, escaping, 0), kOk);
  EXPECT_EQ(escaping.path, "alice/dl/ok.bin");
  EXPECT_TRUE(fs::exists(home_ / "dl" / "ok.bin.tmp"));
  EXPECT_FALSE(fs::exists(sandbox_ / "escaped.tmp"));

  // A link planted under the download's name is not followed.
  fs::create_symlink(sandbox_ / "vol" / "target", home_ / "dl" / "trap.bin.tmp");
  ItemInfo trap = File("alice/dl/", "trap.bin", 1);
  trap.inState1 = 1;
  // The record is marked unfinished, so the write targets "trap.bin.tmp"; opening that link fails,
  // and the link's target is never created.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().WriteItem(trap, Buffer{'x'}, 0, 1, o); }, &w),
            ShellFolderDataStoreRemote::kOpenForWriteFailed);
  EXPECT_FALSE(fs::exists(sandbox_ / "vol" / "target"));
}

TEST_F(LocalStoreTest, FolderAndFileFaults) {
  fs::create_directories(home_ / "gone");
  Write(home_ / "dl" / "shrinks.bin", std::string(100, 'x'));
  auto store = MakeStore();
  List(*store, "");
  EXPECT_EQ(List(*store, "alice/"), (std::vector<std::string>{"dl/", "gone/"}));

  // A folder that vanishes between listing its parent and reading it.
  fs::remove(home_ / "gone");
  // A vanished folder reports not found with an item count of -1; its path stays known, but it is
  // not marked as listed.
  ChildCounts gone = store->GetChildCounts(Folder("alice/gone/"));
  EXPECT_EQ(gone.status, kFileNotFound);
  EXPECT_EQ(gone.items, -1);
  EXPECT_TRUE(store->IsKnown("alice/gone/"));
  EXPECT_FALSE(store->IsListed("alice/gone/"));

  // A file that shrinks after it was listed.
  List(*store, "alice/dl/");
  ItemInfo f;
  ASSERT_EQ(store->LookupItemInfo("alice/dl/shrinks.bin", &f), 1);
  // The record still says 100 bytes, while the file now has 10.
  ASSERT_EQ(truncate((home_ / "dl" / "shrinks.bin").c_str(), 10), 0);
  ReadItemTuple rd;
  // A 50-byte read from offset 0 of the shrunk file returns kUnexpected, and opening it fails on
  // the size mismatch, as in the download test.
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().ReadItem(f, 0, 50, o); }, &rd), kUnexpected);
  OpenItemTuple op;
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().OpenItem(f, kOpenRead, o); }, &op), kFileNotFound);
  fs::remove(home_ / "dl" / "shrinks.bin");
  EXPECT_EQ(Run([&](AsyncResultOut o) { return store->remote().ReadItem(f, 0, 5, o); }, &rd), kFileNotFound);

  // Move and copy are not supported on the local disk.
  EXPECT_EQ(store->MoveItem(f, Folder("alice/dl/"), Folder("alice/"), 0), kNotImplemented);
  EXPECT_EQ(store->CopyItem(f, Folder("alice/dl/"), Folder("alice/"), 0), kNotImplemented);
}

TEST_F(LocalStoreTest, ReadOnlyFolder) {
  test::ScopedFilePermissions permissions;  // root too must meet the folder's permissions
  if (!permissions.Enforced()) GTEST_SKIP() << "cannot drop root's file-permission override";
  ThreadPool pool(2);  // started inside the scope, so its threads meet the permissions too
  fs::create_directories(home_ / "ro");
  auto store = MakeStore(false, &pool);
  List(*store, "");
  List(*store, "alice/");
  // With only read and execute permission, nothing can be created inside the folder.
  fs::permissions(home_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  ItemInfo file = File("alice/ro/", "x.bin", 10);
  // Creating a file and creating a folder fail with different statuses, and the listing afterwards
  // shows that neither left anything behind.
  EXPECT_EQ(store->CreateItem(Folder("alice/ro/"), file, 0), ShellFolderDataStoreRemote::kCreateFileFailed);
  ContainerInfo sub;
  sub.name = "sub";
  EXPECT_EQ(store->CreateContainer(Folder("alice/ro/"), sub), kAccessDenied);
  EXPECT_EQ(List(*store, "alice/ro/").size(), 0u);
}

// A file larger than the space the process may fill: creating it fails as a full disk does,
// and nothing is left behind.
TEST_F(LocalStoreTest, NoSpaceForTheDownload) {
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  List(*store, "alice/dl/");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of killing the
  // process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The soft limit of 4096 bytes is far below the 1 << 20 = 1048576 bytes requested.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ItemInfo file = File("alice/dl/", "big.iso", 1 << 20);
  Status s = store->CreateItem(Folder("alice/dl/"), file, 0);
  // The limit and the handler are restored right away, before any check, so later output and tests
  // are not limited.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(s, ShellFolderDataStoreRemote::kCreateFileFailed);
  EXPECT_FALSE(fs::exists(home_ / "dl" / "big.iso.tmp"));
  EXPECT_EQ(List(*store, "alice/dl/").size(), 0u);
}

TEST_F(LocalStoreTest, ListLocalFolderFromAPlainPath) {
  fs::create_directories(home_ / "dl" / "inner");
  Write(home_ / "dl" / "b.txt", "bb");
  fs::create_directories(sandbox_ / "vol" / "x");
  ShellFolderOptions o;
  o.homeDir = home_.string();
  o.mountsFile = (sandbox_ / "mounts").string();
  o.showHiddenFiles = false;
  // ListLocalFolder works on a plain disk path without a store and fills out with the entries
  // found.
  auto names = [&](const std::string& path, Status expected) {
    std::vector<std::unique_ptr<ObjectInfo>> out;
    EXPECT_EQ(ListLocalFolder(path, o, &out), expected) << path;
    std::vector<std::string> v;
    for (auto& e : out)
      v.push_back(e->type() == ObjectType::kContainer ? static_cast<ContainerInfo&>(*e).name + "/"
                                                      : static_cast<ItemInfo&>(*e).name);
    return v;
  };
  EXPECT_EQ(names((home_ / "dl").string(), kOk), (std::vector<std::string>{"inner/", "b.txt"}));
  // A path that steps into "inner", back out through "..", and ends in a slash resolves to "dl"
  // itself.
  EXPECT_EQ(names((home_ / "dl" / "inner" / "..").string() + "/", kOk),
            (std::vector<std::string>{"inner/", "b.txt"}));
  // A file path yields just that file, and a folder outside home is listed as well.
  EXPECT_EQ(names((home_ / "dl" / "b.txt").string(), kOk), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(names((sandbox_ / "vol").string(), kOk), (std::vector<std::string>{"x/"}));  // outside home
  EXPECT_EQ(names((home_ / "missing").string(), kFileNotFound), (std::vector<std::string>{}));
}

TEST_F(LocalStoreTest, FolderOperations) {
  auto store = MakeStore();
  List(*store, "");
  List(*store, "alice/");
  ContainerInfo created;
  created.name = "new";
  // Creation fills in the new folder's store path; creating it again while it exists succeeds and
  // still leaves a single folder.
  ASSERT_EQ(store->CreateContainer(Folder("alice/"), created), kOk);
  EXPECT_EQ(created.path, "alice/new/");
  EXPECT_TRUE(fs::is_directory(home_ / "new"));
  ASSERT_EQ(store->CreateContainer(Folder("alice/"), created), kOk);  // exists: still one
  EXPECT_EQ(List(*store, "alice/"), (std::vector<std::string>{"dl/", "new/"}));

  ASSERT_EQ(store->RenameContainer(Folder("alice/new/"), "renamed"), kOk);
  EXPECT_TRUE(store->IsKnown("alice/renamed/"));
  // Renaming onto an existing sibling returns kFileExists.
  EXPECT_EQ(store->RenameContainer(Folder("alice/renamed/"), "dl"), kFileExists);
  ASSERT_EQ(store->DeleteContainer(Folder("alice/renamed/")), kOk);
  EXPECT_FALSE(fs::exists(home_ / "renamed"));
  EXPECT_EQ(store->DeleteContainer(Folder("alice/")), kAccessDenied);  // never the home folder
  EXPECT_TRUE(fs::exists(home_));
}

}  // namespace
}  // namespace zeph
