// The remote store against the real emulator: sign in with a plain HttpRequestor, build the
// personal space over the session and run the folder and file operations through a DataStore.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/data_store.h"
#include "emulator/emulator_fixture.h"
#include "string_table.h"
#include "service/remote/velmor_data_store_spaces.h"
#include "service/remote/velmor_signed_in_spaces.h"
#include "service/remote/velmor_data_store_upload_disk.h"
#include "support/emulator_session.h"

namespace zeph {
namespace {

using emulator::test::EmulatorTest;
using emulator::test::json_field;
using test::Await;
using namespace std::chrono_literals;

// Signs alice in to the emulator, then runs the personal space against it: a VelmorDataStoreRemote
// session is built from her cookies, and a DataStore wraps a VelmorDataStoreMyDisk that forwards
// to that session. Most checks go through the DataStore and its cached listings. Others call
// `store_->remote()` directly through `Await` to see the raw status, the result state, the message
// and the result tuple. Files that must exist before a test are uploaded over the raw cookie pair,
// outside the store, so the cache knows nothing about them until a folder is listed again with
// `Relisted`.
struct SignedIn {
  VelmorSessionValues values;
  std::uint64_t rootId = 0;
  bool subAccount = false;
};

class RemoteStoreE2E : public EmulatorTest {
 protected:
  // Sign-in must come first because the session is built from its cookies. The session's
  // `initStatus` is checked before any space is made on top of it. The space gets only a raw
  // pointer to the session, which is why `TearDown` resets them in the reverse order.
  void SetUp() override {
    EmulatorTest::SetUp();
    alice_ = SignIn("alice");
    session_ = std::make_unique<VelmorDataStoreRemote>(alice_.values);
    ASSERT_EQ(session_->initStatus(), kOk);
    store_ = std::make_unique<DataStore>(std::make_unique<VelmorDataStoreMyDisk>(
        session_.get(), alice_.rootId, 0xFFFF, alice_.subAccount, "My Disk"));
  }
  void TearDown() override {
    store_.reset();  // the spaces go before the session they forward to
    session_.reset();
    EmulatorTest::TearDown();
  }

  // `EXPECT` rather than `ASSERT` lets a failed sign-in still return a value; a missing root id
  // becomes 0, which the second check reports. `subAccount` is copied into the session values too,
  // so the session and the space see the same account kind.
  SignedIn SignIn(const std::string& user) {
    test::EmulatorSignIn in = test::SignInToEmulator(*emu, user);
    SignedIn s;
    s.values = in.values;
    s.values.rootLabel = "Cloud";
    s.rootId = in.rootId.value_or(0);
    s.subAccount = in.subAccount;
    s.values.subAccount = s.subAccount;
    EXPECT_FALSE(s.values.authCookie.empty());
    EXPECT_NE(s.rootId, 0u);
    return s;
  }

  // The cookie pair for calls made straight to the emulator, such as `upload` and `get`, which go
  // past the store and its cache.
  emulator::test::Session RawSession() const { return {alice_.values.authCookie, alice_.values.sessionCookie}; }

  // The cached child named `name` of a listed folder.
  template <class Info>
  bool FindChild(const ContainerInfo& folder, const std::string& name, Info* out) {
    // Walks the indices 0 to containers+items-1 of the cached listing. `dynamic_cast` skips
    // children of the other kind, so the same name can be looked up as a folder or as a file. Any
    // listing failure returns false with `out` untouched, the same as a missing name.
    ChildCounts counts = store_->GetChildCounts(folder);
    if (Failed(counts.status)) return false;
    for (int i = 0; i < counts.containers + counts.items; ++i) {
      ChildInfo child = store_->GetChildInfo(folder, i);
      if (Failed(child.status)) return false;
      if (auto* info = dynamic_cast<Info*>(child.info.get()); info && info->name == name) {
        *out = *info;
        return true;
      }
    }
    return false;
  }

  // Works on a copy with `refreshable` set so that `InvalidateChildren` drops the cached children.
  // The next count or child lookup on the returned folder then lists it afresh from the service.
  // The status of `InvalidateChildren` is not checked here.
  ContainerInfo Relisted(const ContainerInfo& folder) {
    ContainerInfo f = folder;
    f.refreshable = 1;
    store_->InvalidateChildren(f);
    return f;
  }

  SignedIn alice_;
  // Owns the session; `store_`'s space holds a plain pointer into it.
  std::unique_ptr<VelmorDataStoreRemote> session_;
  std::unique_ptr<DataStore> store_;
};

TEST_F(RemoteStoreE2E, PersonalSpaceRoot) {
  // Name, path, privilege and id all come from the arguments given to `VelmorDataStoreMyDisk` in
  // `SetUp`.
  ContainerInfo root = store_->RootInfo();
  EXPECT_EQ(root.name, "My Disk");
  EXPECT_EQ(root.path, "/My Disk/");
  EXPECT_EQ(root.spaceKind, ContainerKind::kRoot);
  EXPECT_EQ(root.privilege, 0xFFFF);
  EXPECT_EQ(IdAsUint64(root.id), alice_.rootId);
  std::string label;
  EXPECT_EQ(store_->remote().GetAccountLabel(&label), kOk);
  // The account label reported for this session is the auth cookie itself.
  EXPECT_EQ(label, alice_.values.authCookie);
  ChildCounts counts = store_->GetChildCounts(root);
  EXPECT_EQ(counts.status, kOk);
  EXPECT_EQ(counts.items, 0);
}

TEST_F(RemoteStoreE2E, FolderLifecycle) {
  ContainerInfo root = store_->RootInfo();
  // Names with form delimiters and non-ASCII text survive the percent-encoding.
  ContainerInfo made;
  made.name = "a&b=c %d/\xE5\x90\x8D";
  made.name.erase(made.name.find('/'), 1);  // "/" is not a valid name for the service
  const std::string name = made.name;
  // `CreateContainer` fills `made` in place, adding the new id and the path built from the parent
  // path plus the name.
  ASSERT_EQ(store_->CreateContainer(root, made), kOk);
  EXPECT_EQ(made.name, name);
  EXPECT_EQ(made.path, "/My Disk/" + name + "/");
  const std::uint64_t id = IdAsUint64(made.id);
  EXPECT_NE(id, 0u);

  // Again: the result succeeds, its tuple says "already exists" and names the same folder.
  {
    ContainerInfo again;
    again.name = name;
    RefPtr<AsyncResult> r;
    CreateContainerTuple t;
    // Straight through the remote, so the raw status is kFileExists even though the result state
    // is kSucceeded.
    EXPECT_EQ(Await(store_->remote().CreateContainer(root, again, &r), r, &t), kFileExists);
    EXPECT_EQ(r->state(), AsyncState::kSucceeded);
    ASSERT_TRUE(std::get<1>(t));
    EXPECT_EQ(IdAsUint64(std::get<1>(t)->info.id), id);
    EXPECT_EQ(store_->CreateContainer(root, again), kOk);  // the cache takes it as success
  }

  ContainerInfo listed;
  // Relisting reads the folder back from the service rather than from the record `CreateContainer`
  // cached.
  ASSERT_TRUE(FindChild(Relisted(root), name, &listed));
  EXPECT_EQ(IdAsUint64(listed.id), id);
  EXPECT_EQ(listed.path, "/My Disk/" + name + "/");

  ASSERT_EQ(store_->RenameContainer(listed, "Renamed"), kOk);
  ContainerInfo renamed;
  ASSERT_TRUE(FindChild(Relisted(root), "Renamed", &renamed));
  EXPECT_EQ(IdAsUint64(renamed.id), id);

  ContainerInfo target;
  target.name = "Target";
  ASSERT_EQ(store_->CreateContainer(root, target), kOk);
  // Moves the folder from root into target; afterwards it must appear only under target, with its
  // path rebuilt from the new parent.
  ASSERT_EQ(store_->MoveContainer(renamed, root, target, 0), kOk);
  ContainerInfo moved;
  EXPECT_FALSE(FindChild(Relisted(root), "Renamed", &moved));
  ASSERT_TRUE(FindChild(Relisted(target), "Renamed", &moved));
  EXPECT_EQ(moved.path, "/My Disk/Target/Renamed/");

  ASSERT_EQ(store_->DeleteContainer(moved), kOk);
  EXPECT_FALSE(FindChild(Relisted(target), "Renamed", &moved));
}

TEST_F(RemoteStoreE2E, FilePagesSortOrdersAndFileOperations) {
  // The three files are uploaded behind the store's back, with distinct sizes (300, 100, 200) so
  // that size order differs from title order.
  auto raw = RawSession();
  const std::string dir = std::to_string(alice_.rootId);
  upload(raw, dir, "b.txt", std::string(300, 'b'));
  upload(raw, dir, "a.txt", std::string(100, 'a'));
  upload(raw, dir, "c.LOCK", std::string(200, 'c'));
  ContainerInfo root = store_->RootInfo();

  // Pages of two in two orders, straight from the store.
  auto page = [&](ItemSortOrder order, int first, int count) {
    RefPtr<AsyncResult> r;
    ListSubItemsTuple t;
    EXPECT_EQ(Await(store_->remote().ListSubItems(root, first, count, order, &r), r, &t), kOk);
    std::vector<ItemInfo> out;
    if (std::get<1>(t))
      for (auto& item : *std::get<1>(t)) out.push_back(item->info);
    return out;
  };
  auto names = [](const std::vector<ItemInfo>& v) {
    std::string s;
    for (const auto& i : v) s += i.name + ",";
    return s;
  };
  // With three files and pages of two, the page starting at index 2 holds only the last name in
  // title order.
  EXPECT_EQ(names(page(ItemSortOrder::kTitle, 0, 2)), "a.txt,b.txt,");
  EXPECT_EQ(names(page(ItemSortOrder::kTitle, 2, 2)), "c.LOCK,");
  auto bySize = page(ItemSortOrder::kSizeDesc, 0, 3);
  EXPECT_EQ(names(bySize), "b.txt,c.LOCK,a.txt,");
  ASSERT_EQ(bySize.size(), 3u);
  EXPECT_EQ(bySize[0].size, 300);
  EXPECT_EQ(bySize[0].path, "/My Disk/b.txt");
  EXPECT_EQ(bySize[0].encryption, EncryptionMark::kPlain);
  EXPECT_EQ(bySize[1].encryption, EncryptionMark::kEncrypted);  // by its extension
  // The upload helper stamps 1700000000 s since 1970; the listing carries it as local time.
  EXPECT_EQ(bySize[0].modifyTime, (1700000000LL + 11644473600LL) * 10000000LL);
  EXPECT_GT(bySize[0].uploadTime, bySize[0].modifyTime);

  // Through the DataStore: rename, copy, move with and without overwrite, delete.
  ContainerInfo folder;
  folder.name = "docs";
  ASSERT_EQ(store_->CreateContainer(root, folder), kOk);
  ItemInfo a;
  ASSERT_TRUE(FindChild(Relisted(root), "a.txt", &a));
  // The cached record of `a` still has the old name, so it is looked up again after the rename
  // before being copied.
  ASSERT_EQ(store_->RenameItem(a, "a b.txt"), kOk);
  ASSERT_TRUE(FindChild(Relisted(root), "a b.txt", &a));
  ASSERT_EQ(store_->CopyItem(a, root, folder, 0), kOk);
  EXPECT_EQ(store_->CopyItem(a, root, folder, 0), kFileExists);  // 3009 without overwrite
  ASSERT_EQ(store_->MoveItem(a, root, folder, 1), kOk);          // replaces the copy
  ItemInfo inFolder;
  ASSERT_TRUE(FindChild(Relisted(folder), "a b.txt", &inFolder));
  // The id that ends up in `docs` is `a`'s own, which shows the move replaced the copy rather than
  // the copy surviving.
  EXPECT_EQ(IdAsUint64(inFolder.id), IdAsUint64(a.id));
  // No relist is needed here: the relist two lines above already cached the folder's one item.
  EXPECT_EQ(store_->GetChildCounts(folder).items, 1);
  ASSERT_EQ(store_->DeleteItem(inFolder), kOk);
  EXPECT_EQ(store_->GetChildCounts(Relisted(folder)).items, 0);
}

TEST_F(RemoteStoreE2E, RefusalsMapToStateCodes) {
  ContainerInfo root = store_->RootInfo();
  ContainerInfo one, two;
  one.name = "one";
  two.name = "two";
  ASSERT_EQ(store_->CreateContainer(root, one), kOk);
  ASSERT_EQ(store_->CreateContainer(root, two), kOk);

  // A name conflict (2006) keeps the service's message for the dialogs.
  RefPtr<AsyncResult> r;
  StatusTuple t;
  // Called through the remote so that the failed result and its message can be read; the DataStore
  // call would return only the status.
  EXPECT_EQ(Await(store_->remote().RenameContainer(two, "one", &r), r, &t), kFileExists);
  EXPECT_EQ(r->state(), AsyncState::kFailed);
  EXPECT_EQ(r->message(), "The same directory name already exists");

  // A positive state: 0x80070000 + state, no message.
  ItemInfo ghost;
  // An id the emulator never handed out, with a path that exists in no listing.
  ghost.id = std::uint64_t{987654};
  ghost.path = "/My Disk/ghost";
  r.reset();
  EXPECT_EQ(Await(store_->remote().DeleteItem(ghost, &r), r, &t),
            static_cast<Status>(0x80070BC8u));  // 3016 "File is not found"
  EXPECT_EQ(r->message(), "");

  // A negative state passes through: moving a folder where it already is gives -3.
  EXPECT_EQ(store_->MoveContainer(one, root, root, 0), -3);
}

TEST_F(RemoteStoreE2E, ProxyWithoutTargetAndUploadSpaceRefuse) {
  // A proxy with no target answers each call synchronously with kNoTargetStore. It never creates a
  // result, which the final check on `r` confirms.
  VelmorDataStoreProxy lone(nullptr);
  ContainerInfo folder;
  folder.id = alice_.rootId;
  ItemInfo file;
  RefPtr<AsyncResult> r;
  EXPECT_EQ(lone.ListSubContainersAndItemCount(folder, &r), kNoTargetStore);
  EXPECT_EQ(lone.CreateContainer(folder, folder, &r), kNoTargetStore);
  EXPECT_EQ(lone.RenameItem(file, "x", &r), kNoTargetStore);
  EXPECT_EQ(lone.CompleteItem(file, 0, &r), kNoTargetStore);
  std::string label;
  EXPECT_EQ(lone.GetAccountLabel(&label), kNoTargetStore);
  EXPECT_FALSE(r);

  // An upload-code session: the upload space lists nothing and refuses folder operations.
  auto raw = RawSession();
  // Creates an access code for alice's root and logs in with it. The session built from the
  // resulting cookies is the upload-code session.
  auto made = get(api("/accesscode/createcode/" + std::to_string(alice_.rootId)), raw);
  const std::string code = json_field(made.body, "code");
  ASSERT_FALSE(code.empty()) << made.body;
  auto login = http->request("POST", api("/accesscode/login"), "code=" + code,
                             {"Content-Type: application/x-www-form-urlencoded"});
  VelmorSessionValues guest = alice_.values;
  guest.authCookie = login.cookie("AUTH_PRO");
  guest.sessionCookie = login.cookie("PHPSESSID");
  guest.rootLabel = "My Uploading";
  // The upload space's root reuses alice's root id but carries privilege 0x40 and cannot be
  // refreshed.
  DataStore upload(std::make_unique<VelmorDataStoreUploadDisk>(guest, alice_.rootId));
  ContainerInfo root = upload.RootInfo();
  EXPECT_EQ(root.name, "My Uploading");
  EXPECT_EQ(root.privilege, 0x40);
  EXPECT_EQ(root.refreshable, 0);
  EXPECT_EQ(IdAsUint64(root.id), alice_.rootId);
  // Listing succeeds but produces no result, so nothing is listed.
  EXPECT_EQ(upload.remote().ListSubItems(root, 0, 10, ItemSortOrder::kTitle, &r), kOk);
  EXPECT_FALSE(r);
  // Both refusals are synchronous, both through the remote and through the DataStore, so `r` stays
  // empty.
  EXPECT_EQ(upload.remote().DeleteContainer(root, &r), kAccessDenied);
  EXPECT_EQ(upload.DeleteContainer(root), kAccessDenied);
  ContainerInfo sub;
  sub.name = "x";
  EXPECT_EQ(upload.CreateContainer(root, sub), kAccessDenied);
  EXPECT_FALSE(r);
}

TEST_F(RemoteStoreE2E, TransferLogReachesTheService) {
  TransferLogRecord record;
  record.retryCount = 2;
  record.fileName = "a&b 100%.txt";  // form delimiters inside a value
  record.totalBytes = 10240;
  record.parentId = alice_.rootId;
  record.fileId = 77;
  // Elapsed time is in 100 ns ticks: 10 × 10000000 is 10 s. At 10240 bytes that gives the
  // "Speed=(1 K/s)" field checked below.
  record.elapsed = 10LL * 10000000;  // 10 s
  record.token = "tok";
  record.dir = "1";
  const std::string body = session_->TransferLogBody(record);
  EXPECT_NE(body.find("\tBrowser=client\t"), std::string::npos) << body;
  EXPECT_EQ(body.rfind("log=OS=", 0), 0u) << body;
  // In the body only the `&` and `%` inside the file name are percent-encoded (as %26 and %25);
  // the spaces stay as they are.
  EXPECT_NE(body.find("\tRetryCount=2\tFileName=a%26b 100%25.txt\tTotal=10240\t"), std::string::npos);
  EXPECT_NE(body.find("\tSeconds=10\tSpeed=(1 K/s)\tAuth=" + alice_.values.authCookie + "\tToken=tok\tDir=1"),
            std::string::npos)
      << body;

  // The emulator writes what it receives to `transfer.log` in its data directory. Finding the
  // decoded name there shows the encoded body survived the round trip.
  ASSERT_EQ(store_->TransferLog(record, 10000ms), kOk);
  std::ifstream in(data_dir + "/transfer.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("FileName=a&b 100%.txt\tTotal=10240"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("FileId=77"), std::string::npos);
}

TEST_F(RemoteStoreE2E, SignedInSpacesReachFoldersByPath) {
  // The language is set before the spaces are built; the path checks below use the English names.
  SetLanguage(Language::English);
  VelmorAccountLogin login;
  login.rootId = alice_.rootId;
  login.subAccount = alice_.subAccount;
  VelmorSignedInSpaces spaces(alice_.values, login);
  ASSERT_EQ(spaces.initStatus(), kOk);
  ASSERT_NE(spaces.myDisk(), nullptr);
  ASSERT_NE(spaces.share(), nullptr);  // a main account
  EXPECT_EQ(spaces.vezi(), nullptr);
  EXPECT_EQ(spaces.backup(), nullptr);
  EXPECT_EQ(spaces.myDisk()->RootInfo().privilege, 0xFFFF);
  // Paths match a space only on whole segments: "/My Disk" without a trailing slash matches, but
  // "/My Diskette/" matches none.
  EXPECT_EQ(spaces.SpaceForPath("/My Disk/a/b/"), spaces.myDisk());
  EXPECT_EQ(spaces.SpaceForPath("/My Disk"), spaces.myDisk());
  EXPECT_EQ(spaces.SpaceForPath("/Share for Me/"), spaces.share());
  EXPECT_EQ(spaces.SpaceForPath("/My Diskette/"), nullptr);

  DataStore& disk = *spaces.myDisk();
  ContainerInfo a;
  a.name = "a";
  ASSERT_EQ(disk.CreateContainer(disk.RootInfo(), a), kOk);
  ContainerInfo b;
  b.name = "b c";
  ASSERT_EQ(disk.CreateContainer(a, b), kOk);
  ContainerInfo root = disk.RootInfo();
  root.refreshable = 1;  // drop the cached listing: the path is found afresh
  ASSERT_EQ(disk.InvalidateChildren(root), kOk);
  // With the root listing dropped, `ReachFolder` has to walk each segment of the path through the
  // service. `LookupContainerInfo` then finds "b c" among the cached records and returns 1.
  ASSERT_EQ(disk.ReachFolder("/My Disk/a/b c/"), kOk);
  ContainerInfo found;
  EXPECT_EQ(disk.LookupContainerInfo("/My Disk/a/b c/", &found), 1);
  EXPECT_EQ(IdAsUint64(found.id), IdAsUint64(b.id));
  EXPECT_EQ(disk.ReachFolder("/My Disk/a/missing/"), kFileNotFound);
  EXPECT_EQ(spaces.share()->GetChildCounts(spaces.share()->RootInfo()).status, kOk);
}

}  // namespace
}  // namespace zeph
