// DataStore cache and paging over a scripted remote store; AsyncResult; queued calls.
#include "core/data_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/data_store_remote_async_call_parameters.h"
#include "core/shell_folder_data_store_remote.h"
#include "platform/thread_pool.h"

namespace zeph {
namespace {

using namespace std::chrono_literals;

// A remote store over a scripted tree: folder path -> (sub-folder names, file count).
// Listings complete at once unless `holdListings` is set; then they wait in `held` until
// the test completes them.
class FakeRemote : public DataStoreRemoteNullImplBase {
 public:
  // Scripted content of one folder: the names of its sub-folders and how many files it holds. The
  // files have no names here; ListSubItems makes them up from their positions.
  struct Folder {
    std::vector<std::string> folders;
    int files = 0;
  };
  // Keyed by folder path with a trailing slash, the root being "". CompleteListing reads it with
  // operator[], so a path that has no entry is inserted and lists as empty, with no folders and
  // zero files.
  std::map<std::string, Folder> tree;
  // Guards listings, pages and held, which the store's threads and the test thread both touch. The
  // test also holds it while it completes a held listing.
  std::mutex mu;
  std::condition_variable cv;
  // One entry per ListSubItems request, so tests can check page sizes and that no file is fetched
  // twice.
  std::vector<std::pair<int, int>> pages;  // (first, count) of each ListSubItems
  int listings = 0;
  bool holdListings = false;
  // Makes ListSubItems throw before it records a page, so a throwing request never shows up in
  // pages.
  bool throwOnPage = false;
  // Listings parked while holdListings is set, each with the folder it was for, so the test can
  // complete them later through CompleteListing.
  std::deque<std::pair<RefPtr<AsyncResult>, ContainerInfo>> held;
  // Reported only inside the CreateContainerTuple; the result itself still completes with kOk.
  // deleteStatus, by contrast, is used both in the tuple and as the completion status.
  Status createStatus = kOk;
  Status deleteStatus = kOk;

  // The result is handed out before the lock is taken. Either it is parked in held and cv wakes a
  // waiting test, or it is completed at once. The call itself always returns kOk; any outcome
  // travels in the result.
  Status ListSubContainersAndItemCount(const ContainerInfo& folder, AsyncResultOut out) override {
    auto r = AsyncResult::Create();
    *out = r;
    std::lock_guard<std::mutex> lock(mu);
    ++listings;
    if (holdListings) {
      held.emplace_back(r, folder);
      cv.notify_all();
    } else {
      CompleteListing(*r, folder);
    }
    return kOk;
  }
  // Each child's path is the parent's path plus its name plus "/". For example, "docs/" and "sub"
  // give "docs/sub/", which matches the keys of tree.
  void CompleteListing(AsyncResult& r, const ContainerInfo& folder) {
    auto list = std::make_shared<ContainerList>();
    const Folder& f = tree[folder.path];
    for (const auto& name : f.folders) {
      auto c = std::make_unique<Container>();
      c->info.name = name;
      c->info.path = folder.path + name + "/";
      list->push_back(std::move(c));
    }
    // The tuple carries the status, the folder list and the file count; the completion status is
    // kOk as well.
    r.CompleteWith(ListSubContainersTuple{kOk, list, f.files}, kOk);
  }
  // Items are named after their absolute index. For example, first 31 and count 31 give f31
  // through f61. The request is recorded under the lock, but the page is built without it. The
  // result is already complete when it is handed out.
  Status ListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                      ItemSortOrder, AsyncResultOut out) override {
    if (throwOnPage) throw std::runtime_error("boom");
    {
      std::lock_guard<std::mutex> lock(mu);
      pages.emplace_back(first, count);
    }
    auto page = std::make_shared<ItemList>();
    for (int i = first; i < first + count; ++i) {
      auto item = std::make_unique<Item>();
      item->info.name = "f" + std::to_string(i);
      item->info.path = folder.path + item->info.name;
      page->push_back(std::move(item));
    }
    auto r = AsyncResult::Create();
    r->CompleteWith(ListSubItemsTuple{kOk, page}, kOk);
    *out = r;
    return kOk;
  }
  // Always produces a container with id 42 and path parent + name + "/", even when createStatus
  // reports kFileExists. This lets the store fill in the path of a folder that already exists.
  Status CreateContainer(const ContainerInfo& parent, const ContainerInfo& newFolder,
                         AsyncResultOut out) override {
    auto c = std::make_shared<Container>();
    c->info.name = newFolder.name;
    c->info.path = parent.path + newFolder.name + "/";
    c->info.id = std::uint64_t{42};
    auto r = AsyncResult::Create();
    r->CompleteWith(CreateContainerTuple{createStatus, c}, kOk);  // status inside the tuple
    *out = r;
    return kOk;
  }
  Status DeleteContainer(const ContainerInfo&, AsyncResultOut out) override {
    auto r = AsyncResult::Create();
    r->CompleteWith(StatusTuple{deleteStatus}, deleteStatus);
    *out = r;
    return kOk;
  }
};

// Spins with yield until pred holds, checking it at least once. Returns false once the deadline
// passes without pred becoming true.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds deadline = 5000ms) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Only the path is set, and the store's cache is keyed by that path. The name and other fields
// stay default unless a test sets them.
ContainerInfo Folder(const std::string& path) {
  ContainerInfo info;
  info.path = path;
  return info;
}

// fake is a raw pointer into the FakeRemote after the DataStore takes ownership of it, so it stays
// valid only while store lives. The tree has no entry for "pics/", which therefore lists as empty.
struct Fixture {
  FakeRemote* fake;
  std::unique_ptr<DataStore> store;
  Fixture() {
    auto remote = std::make_unique<FakeRemote>();
    fake = remote.get();
    fake->tree[""] = {{"docs", "pics"}, 0};
    fake->tree["docs/"] = {{"sub"}, 100};
    store = std::make_unique<DataStore>(std::move(remote));
  }
};

// "docs/" lists one sub-folder and then 100 files. Position 0 is "sub", and positions 1 to 100 map
// to files 0 to 99.
TEST(DataStoreTest, PagesOf31AroundTheEntryEachFetchedOnce) {
  Fixture f;
  // The root must be listed before "docs/" is known to the store; the next test shows kUnexpected
  // without this.
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  ChildCounts counts = f.store->GetChildCounts(Folder("docs/"));
  ASSERT_EQ(counts.status, kOk);
  EXPECT_EQ(counts.containers, 1);
  EXPECT_EQ(counts.items, 100);

  // Position 0 is the sub-folder; the first file is position 1.
  ChildInfo sub = f.store->GetChildInfo(Folder("docs/"), 0);
  ASSERT_EQ(sub.status, kOk);
  EXPECT_EQ(sub.info->type(), ObjectType::kContainer);
  // The sub-folder comes from the folder listing itself, so no page of files is fetched for it.
  EXPECT_TRUE(f.fake->pages.empty());

  ChildInfo first = f.store->GetChildInfo(Folder("docs/"), 1);
  ASSERT_EQ(first.status, kOk);
  EXPECT_EQ(static_cast<ItemInfo&>(*first.info).name, "f0");
  ASSERT_EQ(f.fake->pages.size(), 1u);
  // File 0 falls in a page that starts at 0 and holds 31 files, covering f0 to f30.
  EXPECT_EQ(f.fake->pages[0], std::make_pair(0, 31));

  // Position 51 is file 50, outside the first page. The next page must contain file 50 and start
  // after f30, so its start lies between 31 and 50.
  ChildInfo fifty = f.store->GetChildInfo(Folder("docs/"), 1 + 50);
  ASSERT_EQ(fifty.status, kOk);
  EXPECT_EQ(static_cast<ItemInfo&>(*fifty.info).name, "f50");
  ASSERT_EQ(f.fake->pages.size(), 2u);
  auto [start, count] = f.fake->pages[1];
  EXPECT_EQ(count, 31);
  EXPECT_GE(start, 31);
  EXPECT_LE(start, 50);
  EXPECT_LE(start + count - 1, 80);

  // Walking every position fetches every file exactly once.
  for (int p = 0; p < 101; ++p) ASSERT_EQ(f.store->GetChildInfo(Folder("docs/"), p).status, kOk);
  // Counts how often each file index appears across all recorded pages. Every count must be
  // exactly 1, so the pages neither overlap nor leave gaps in 0 to 99.
  std::vector<int> fetched(100, 0);
  for (auto [s, n] : f.fake->pages)
    for (int i = s; i < s + n; ++i) ++fetched[static_cast<size_t>(i)];
  for (int i = 0; i < 100; ++i) EXPECT_EQ(fetched[static_cast<size_t>(i)], 1) << i;
  EXPECT_TRUE(f.store->AreAllItemsLoaded(Folder("docs/")));

  // c + n is past the end: no record. A reload fetches the page again.
  ChildInfo past = f.store->GetChildInfo(Folder("docs/"), 101);
  EXPECT_EQ(past.status, kInvalidArg);
  EXPECT_EQ(past.info, nullptr);
  size_t before = f.fake->pages.size();
  // With the fourth argument true, position 5 is served by a fresh page request instead of the
  // cache.
  EXPECT_EQ(f.store->GetChildInfo(Folder("docs/"), 5, false, true).status, kOk);
  EXPECT_EQ(f.fake->pages.size(), before + 1);
}

// The root was never listed, so "docs/" is not yet a known folder and position 0 cannot be served.
// An unknown folder reports -1 for both counts.
TEST(DataStoreTest, UnknownOrUnlistedFolderIsUnexpected) {
  Fixture f;
  EXPECT_EQ(f.store->GetChildInfo(Folder("docs/"), 0).status, kUnexpected);
  ChildCounts c = f.store->GetChildCounts(Folder("nowhere/"));
  EXPECT_EQ(c.status, kUnexpected);
  EXPECT_EQ(c.containers, -1);
  EXPECT_EQ(c.items, -1);
}

// kFileExists from the remote is reported as kOk, and the path is still filled in. Creating "new"
// twice and the existing "docs" once leaves three sub-folders under the root.
TEST(DataStoreTest, AlreadyExistsCountsAsSuccessAndIsCachedOnce) {
  Fixture f;
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  f.fake->createStatus = kFileExists;
  for (int i = 0; i < 2; ++i) {
    ContainerInfo created;
    created.name = "new";
    EXPECT_EQ(f.store->CreateContainer(f.store->RootInfo(), created), kOk);
    EXPECT_EQ(created.path, "new/");
  }
  ContainerInfo docs;
  docs.name = "docs";
  EXPECT_EQ(f.store->CreateContainer(f.store->RootInfo(), docs), kOk);
  EXPECT_EQ(f.store->GetChildCounts(Folder("")).containers, 3);  // docs, pics, new
  EXPECT_TRUE(f.store->IsKnown("new/"));
}

TEST(DataStoreTest, FolderDroppedWhileItsListingRuns) {
  Fixture f;
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  f.fake->holdListings = true;
  ChildCounts result;
  std::thread lister([&] { result = f.store->GetChildCounts(Folder("docs/")); });
  {
    std::unique_lock<std::mutex> lock(f.fake->mu);
    // Waits, for at most 5 seconds, until the fake has parked the listing, so the store's call is
    // certainly still in flight.
    ASSERT_TRUE(f.fake->cv.wait_for(lock, 5s, [&] { return !f.fake->held.empty(); }));
  }
  // The lock is not held while the listing runs: the cache stays usable.
  EXPECT_TRUE(f.store->IsKnown("docs/"));
  // Removes "docs/" from the cache while its listing is still pending.
  ASSERT_EQ(f.store->InvalidateChildren(f.store->RootInfo()), kOk);  // drops "docs/"
  {
    std::lock_guard<std::mutex> lock(f.fake->mu);
    // Completed under mu, as ListSubContainersAndItemCount itself does. The listing's result finds
    // its folder gone from the cache, so it is reported as kUnexpected and not re-added.
    f.fake->CompleteListing(*f.fake->held.front().first, f.fake->held.front().second);
    f.fake->held.clear();
  }
  lister.join();
  EXPECT_EQ(result.status, kUnexpected);
  EXPECT_EQ(result.containers, -1);
  EXPECT_FALSE(f.store->IsKnown("docs/"));

  // Deleting a folder that has left the cache returns the remote's status; nothing changes.
  f.fake->holdListings = false;
  // Listing the root again makes "pics/" known for the deletions below.
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  ContainerInfo gone = Folder("gone/");
  gone.name = "gone";
  // "gone/" was never cached; the remote's kOk is returned as is.
  EXPECT_EQ(f.store->DeleteContainer(gone), kOk);
  f.fake->deleteStatus = kAccessDenied;
  ContainerInfo pics = Folder("pics/");
  pics.name = "pics";
  // A failed delete leaves "pics/" cached; only the later successful delete removes it.
  EXPECT_EQ(f.store->DeleteContainer(pics), kAccessDenied);
  EXPECT_TRUE(f.store->IsKnown("pics/"));
  f.fake->deleteStatus = kOk;
  EXPECT_EQ(f.store->DeleteContainer(pics), kOk);
  EXPECT_FALSE(f.store->IsKnown("pics/"));
}

// With refreshable cleared on the root's info, InvalidateChildren leaves the root's listing in
// place.
TEST(DataStoreTest, RefreshableClearedKeepsTheListing) {
  Fixture f;
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  ContainerInfo root = f.store->RootInfo();
  root.refreshable = 0;
  f.store->InvalidateChildren(root);
  EXPECT_TRUE(f.store->IsListed(""));
}

// The exception thrown by ListSubItems is caught inside the store. GetChildInfo turns it into
// kUnexpected with a null info, and SortItems also reports kUnexpected.
TEST(DataStoreTest, ExceptionInsideAnOperationBecomesUnexpected) {
  Fixture f;
  ASSERT_EQ(f.store->GetChildCounts(Folder("")).status, kOk);
  ASSERT_EQ(f.store->GetChildCounts(Folder("docs/")).status, kOk);
  f.fake->throwOnPage = true;
  ChildInfo info = f.store->GetChildInfo(Folder("docs/"), 3);
  EXPECT_EQ(info.status, kUnexpected);
  EXPECT_EQ(info.info, nullptr);
  EXPECT_EQ(f.store->SortItems(Folder("docs/"), 10), kUnexpected);
}

// Unsupported calls return kNotImplemented and leave the out pointer empty.
TEST(DataStoreTest, UnsupportedOperationsHandOutNothing) {
  Fixture f;
  EXPECT_EQ(f.store->DeleteLink(ItemInfo()), kNotImplemented);
  RefPtr<AsyncResult> r;
  EXPECT_EQ(f.store->remote().Md5Sum(ItemInfo(), &r), kNotImplemented);
  EXPECT_FALSE(r);
}

// A result changes only once, while pending. After it completes, Complete, Cancel and SetValue all
// return false and the state stays kSucceeded. A cancelled result has status kAborted, and
// ReadResult reports kFail for it. A result completed with an error reads as that error.
TEST(AsyncResultTest, OnlyAPendingResultChanges) {
  auto r = AsyncResult::Create();
  EXPECT_FALSE(r->event().IsSet());
  EXPECT_TRUE(r->CompleteWith(StatusTuple{kOk}, kOk));
  EXPECT_TRUE(r->event().IsSet());
  EXPECT_FALSE(r->Complete(kAccessDenied));
  EXPECT_FALSE(r->Cancel());
  EXPECT_FALSE(r->SetValue(StatusTuple{kFail}));
  EXPECT_EQ(r->state(), AsyncState::kSucceeded);
  StatusTuple t;
  EXPECT_EQ(ReadResult(*r, &t), kOk);

  auto c = AsyncResult::Create();
  EXPECT_TRUE(c->Cancel());
  EXPECT_FALSE(c->Complete(kOk));
  EXPECT_EQ(c->state(), AsyncState::kCancelled);
  EXPECT_EQ(c->status(), kAborted);
  EXPECT_EQ(ReadResult(*c, &t), kFail);  // a cancelled call reads as 0x80004005

  auto failed = AsyncResult::Create();
  failed->Complete(kAccessDenied);
  EXPECT_EQ(ReadResult(*failed, &t), kAccessDenied);
}

// Only the first wait goes through the hook: it asks for pumping and a hook is installed. The
// second wait does not ask for pumping, and the third runs after the hook is cleared. The hook
// turns a negative timeout into 5000ms so the test cannot hang.
TEST(AsyncResultTest, PumpingWaitUsesTheInstalledHook) {
  int calls = 0;
  SetPumpingWaitHook([&](Event& e, std::chrono::milliseconds t) {
    ++calls;
    return e.Wait(t.count() < 0 ? 5000ms : t);
  });
  auto r = AsyncResult::Create();
  std::thread producer([&] { r->Complete(kOk); });
  EXPECT_TRUE(WaitForResult(*r, true));
  producer.join();
  EXPECT_TRUE(WaitForResult(*r, false));
  SetPumpingWaitHook(nullptr);
  EXPECT_TRUE(WaitForResult(*r, true));
  EXPECT_EQ(calls, 1);
}

// Each case sorts a fresh vector of six items. Sizes 1 to 6 are assigned so that the kSize order
// lists the items by ascending size.
TEST(ItemSortOrderTest, LocalOrders) {
  auto make = [](std::vector<std::pair<std::string, std::int64_t>> entries) {
    std::vector<ObjectSlot<Item>> v;
    for (auto& [name, size] : entries) {
      auto item = std::make_unique<Item>();
      item->info.name = name;
      item->info.size = size;
      v.emplace_back(std::move(item));
    }
    return v;
  };
  auto names = [](const std::vector<ObjectSlot<Item>>& v) {
    std::string s;
    for (auto& slot : v) s += (slot.present() ? slot->info.name : std::string("_")) + ",";
    return s;
  };
  struct Case {
    ItemSortOrder order;
    std::string expected;
  } cases[] = {
      {ItemSortOrder::kTitle, "a.doc,A.txt,b,B.z,\xE5\x95\x8A,\xE5\xBC\xA0,"},  // GBK: 啊 B0A1 before 张 D5C5
      {ItemSortOrder::kTitleDesc, "\xE5\xBC\xA0,\xE5\x95\x8A,B.z,b,A.txt,a.doc,"},
      {ItemSortOrder::kSize, "a.doc,A.txt,b,B.z,\xE5\x95\x8A,\xE5\xBC\xA0,"},
      {ItemSortOrder::kFileType, "\xE5\xBC\xA0,b,\xE5\x95\x8A,a.doc,A.txt,B.z,"},
      {ItemSortOrder::kShare, "\xE5\xBC\xA0,b,A.txt,\xE5\x95\x8A,a.doc,B.z,"},
  };
  for (const auto& c : cases) {
    auto v = make({{"\xE5\xBC\xA0", 6}, {"b", 3}, {"A.txt", 2}, {"\xE5\x95\x8A", 5},
                   {"a.doc", 1}, {"B.z", 4}});
    SortItemSlots(v, c.order);
    EXPECT_EQ(names(v), c.expected) << static_cast<int>(c.order);
  }
  // Absent slots keep their places.
  auto v = make({{"c", 0}, {"b", 0}, {"a", 0}});
  v[1].reset();
  SortItemSlots(v, ItemSortOrder::kTitle);
  EXPECT_EQ(names(v), "a,_,c,");
}

// Ranges are shown as start to start + length. For example, first 31 and count 31 give 31-62, and
// offset 32768 with length 100 gives 32768-32868. OpenItem shows Read for a default-constructed
// call, and operation 14 has an empty name.
TEST(AsyncCallParametersTest, Describe) {
  DataStoreRemote_AsyncCallParameters_ListSubItems list(nullptr);
  list.folder.path = "home/docs/";
  list.first = 31;
  list.count = 31;
  EXPECT_EQ(list.Description(), "ListSubItems(home/docs/: 31-62,1)");
  DataStoreRemote_AsyncCallParameters_WriteItem write(nullptr);
  write.file.path = "home/a.bin";
  write.offset = 32768;
  write.length = 100;
  EXPECT_EQ(write.Description(), "WriteItem(home/a.bin: 32768-32868)");
  DataStoreRemote_AsyncCallParameters_OpenItem open(nullptr);
  open.file.path = "f";
  EXPECT_EQ(open.Description(), "OpenItem(f: Read)");
  EXPECT_STREQ(AsyncCallOperationName(14), "");
}

// Destroying a store with calls queued neither crashes nor hangs; the callers' results
// settle (aborted) once the pool gets to them.
TEST(QueuedCallsTest, DestroyWithCallsQueued) {
  // The single worker is kept busy by the blocker, so every call submitted afterwards stays
  // queued.
  ThreadPool pool(1);
  Event blocker;
  ASSERT_TRUE(pool.Submit([&] { blocker.Wait(5000ms); }));
  ShellFolderOptions options;
  options.pool = &pool;
  options.homeDir = "/";
  std::vector<RefPtr<AsyncResult>> results;
  {
    // The store is destroyed while all 20 listings are still queued. Once the blocker is released,
    // each result must settle with kAborted within 5 seconds.
    auto store = std::make_unique<DataStore>(std::make_unique<ShellFolderDataStoreRemote>(options));
    for (int i = 0; i < 20; ++i) {
      RefPtr<AsyncResult> r;
      ASSERT_EQ(store->remote().ListSubContainersAndItemCount(store->RootInfo(), &r), kOk);
      results.push_back(r);
    }
  }  // destroyed while every call is still queued behind the blocker
  blocker.Set();
  for (auto& r : results) {
    ASSERT_TRUE(r->event().Wait(5000ms));
    EXPECT_EQ(r->status(), kAborted);
  }
}

TEST(QueuedCallsTest, DroppedOrRefusedCallsReleaseTheirCaller) {
  ThreadPool pool(1);
  Event blocker;
  ASSERT_TRUE(pool.Submit([&] { blocker.Wait(5000ms); }));
  ShellFolderOptions options;
  options.pool = &pool;
  ShellFolderDataStoreRemote store(options);
  RefPtr<AsyncResult> queued;
  ASSERT_EQ(store.ListSubContainersAndItemCount(ContainerInfo(), &queued), kOk);
  // Shutdown runs on its own thread so the test can watch the queued call being cancelled while
  // the blocker still occupies the worker.
  std::thread stopper([&] { pool.Shutdown(ThreadPool::ShutdownMode::kDropQueued); });
  ASSERT_TRUE(WaitFor([&] { return queued->event().IsSet(); }));
  EXPECT_EQ(queued->state(), AsyncState::kCancelled);
  blocker.Set();
  stopper.join();

  RefPtr<AsyncResult> refused;
  // After shutdown the pool refuses new work: the call fails and hands out no result.
  EXPECT_TRUE(Failed(store.ListSubContainersAndItemCount(ContainerInfo(), &refused)));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace zeph
