// DataStore: the caching, paging front of one space. It owns the space's IDataStoreRemote,
// keeps the folder tree seen so far (Container / Item nodes in ObjectSlots and ChildLists),
// loads a folder's files lazily in pages of at most 31 entries around the one needed, and
// offers every modifying operation as a blocking call and as the End half of a begin/end
// pair (begin = the operation on remote(), which hands out an AsyncResult).
//
// Paths: folders and files are passed as ContainerInfo / ItemInfo records and found in the
// cache by their `path` (a folder's path ends with "/"). Records handed out are copies that
// belong to the caller; nodes never leave the cache.
//
// Errors: every operation returns a Status and never throws; any exception inside one
// becomes kUnexpected (0x8000FFFF). kUnexpected also reports a folder or file that is not in
// the cache, or a cache that changed between two steps. A failed operation leaves the cache
// as it was.
//
// End operations wait for the result (plainly, or through the pumping wait where `pump` is
// given; see async_result.h), release it and bring the cache up to date. The sharing, link,
// code and log operations always use the pumping wait.
//
// Threads and lock: any thread may call any operation. One mutex (`lock_`) guards the whole
// tree and the sort order; it is never held while waiting for a result or while calling the
// remote store, so a page request and the listing of another folder overlap. Every step
// after a wait finds its folder again by path. CompleteItem may take the lock of the
// registered second store, never while holding this store's lock.
//
// Lifetime: destroying a DataStore destroys the remote store first (which settles its
// queued calls; see data_store_remote_impl_base.h), then the cached tree. No call may be
// running on the DataStore itself while it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_store_remote.h"

namespace zeph {

struct ChildCounts {
  Status status = kUnexpected;
  std::int32_t containers = -1;
  std::int32_t items = -1;
};

struct ChildInfo {
  Status status = kUnexpected;
  // A ContainerInfo (position below the folder count) or an ItemInfo; owned by the caller.
  std::unique_ptr<ObjectInfo> info;
};

class DataStore {
 public:
  // The longest page of files requested at once.
  static constexpr std::int32_t kPageSize = 31;

  // Creates the root (empty path, spaceKind 3, privilege 0x8000, id 1) and lets `remote`
  // fill it (InitializeRoot).
  explicit DataStore(std::unique_ptr<IDataStoreRemote> remote,
                     ItemSortOrder sortOrder = ItemSortOrder::kTitle);
  virtual ~DataStore();
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // The remote store, for the operations without a DataStore counterpart (OpenItem,
  // ReadItem, WriteItem, Md5Sum, streams) and for starting begin/end pairs.
  IDataStoreRemote& remote() { return *remote_; }
  ContainerInfo RootInfo() const;

  // The second store that CompleteItem falls back to when the file is not cached here
  // (the main window registers one for the process). Null removes it. The registered store
  // unregisters itself when destroyed.
  static void RegisterSecondStore(DataStore* store);

  // --- end and blocking operations
  Status EndListSubContainersAndItemCount(const ContainerInfo& folder, RefPtr<AsyncResult> r);
  Status EndListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                         RefPtr<AsyncResult> r, bool pump);
  // `newFolder` carries the name in and receives the created folder's info. "Already
  // exists" (0x80070050) counts as success; the folder is cached once.
  Status CreateContainer(const ContainerInfo& parent, ContainerInfo& newFolder);
  Status EndCreateContainer(const ContainerInfo& parent, ContainerInfo& newFolder,
                            RefPtr<AsyncResult> r);
  Status DeleteContainer(const ContainerInfo& folder);
  Status EndDeleteContainer(const ContainerInfo& folder, RefPtr<AsyncResult> r);
  Status RenameContainer(const ContainerInfo& folder, const std::string& newName);
  Status EndRenameContainer(const ContainerInfo& folder, const std::string& newName,
                            RefPtr<AsyncResult> r);
  Status MoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                       const ContainerInfo& targetParent, std::int32_t option);
  Status EndMoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                          const ContainerInfo& targetParent, std::int32_t option,
                          RefPtr<AsyncResult> r);
  // `file` receives the created file's info (path, token, inState1...).
  Status CreateItem(const ContainerInfo& parent, ItemInfo& file, std::int32_t overwrite);
  Status EndCreateItem(const ContainerInfo& parent, ItemInfo& file, std::int32_t overwrite,
                       RefPtr<AsyncResult> r);
  Status DeleteItem(const ItemInfo& file);
  Status EndDeleteItem(const ItemInfo& file, RefPtr<AsyncResult> r);
  Status RenameItem(const ItemInfo& file, const std::string& newName);
  Status EndRenameItem(const ItemInfo& file, const std::string& newName, RefPtr<AsyncResult> r);
  Status MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite);
  Status EndMoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                     const ContainerInfo& targetParent, std::int32_t overwrite,
                     RefPtr<AsyncResult> r);
  Status CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite);
  Status EndCopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                     const ContainerInfo& targetParent, std::int32_t overwrite,
                     RefPtr<AsyncResult> r);
  // On success clears inState1 of the cached file and of `file`.
  Status CompleteItem(ItemInfo& file, std::int32_t overwrite);
  Status EndCompleteItem(ItemInfo& file, std::int32_t overwrite, RefPtr<AsyncResult> r);

  // --- cache and listing
  void SetSortOrder(ItemSortOrder order);
  ItemSortOrder sortOrder() const;
  // For a known folder that is not listed yet: appends copies of its sub-folders' info to
  // `out` without caching them. A listed folder leaves `out` as it is.
  Status ListSubContainerInfos(const ContainerInfo& folder, std::vector<ContainerInfo>* out,
                               bool pump = false);
  // Lists the folder when needed; {status, sub-folder count, file count}; -1, -1 on failure.
  ChildCounts GetChildCounts(const ContainerInfo& folder, bool pump = false);
  // The child at `position` of a listed folder, loading its page of files when needed
  // (`reload` fetches it again). A position at or past the end gives kInvalidArg.
  ChildInfo GetChildInfo(const ContainerInfo& folder, std::int32_t position, bool pump = false,
                         bool reload = false);
  // Lists the folders on the way from the root until the folder at `path` is known (cached).
  // kFileNotFound when a listed folder on the way has no such child.
  Status ReachFolder(const std::string& path, bool pump = false);
  // Loads the first `count` files when needed, then re-sorts the cached files locally.
  Status SortItems(const ContainerInfo& folder, std::int32_t count, bool pump = false);
  // Drops the folder's listing when `folder.refreshable` is set. kOk also when there was
  // nothing to drop.
  Status InvalidateChildren(const ContainerInfo& folder);
  // 1 when cached (and `out` filled), else 0.
  int LookupContainerInfo(const std::string& path, ContainerInfo* out) const;
  int LookupItemInfo(const std::string& path, ItemInfo* out) const;
  // A path ending in "/" names a folder (its info is copied to `out`), any other a file
  // (`out` is left as it is). 1 when the node is cached, else 0.
  int LookupInfoByPath(const std::string& path, ContainerInfo* out) const;
  bool IsKnown(const std::string& path) const;
  bool IsListed(const std::string& path) const;
  bool AreAllItemsLoaded(const ContainerInfo& folder) const;

  // --- sharing, links, access codes, transfer log (pumping wait)
  Status ShareContainer(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds);
  Status ShareContainer(const ContainerInfo& folder, const std::vector<BuddyInfo>& buddies);
  Status ListSharedBuddy(const ContainerInfo& folder, std::int32_t page, std::int32_t count,
                         std::uint64_t* total, BuddyExList* out);
  Status GetBuddyList(std::int32_t page, std::int32_t count, std::uint64_t* total,
                      BuddyList* out);
  Status EditPrivileges(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds);
  Status UnShareContainer(const ContainerInfo& folder,
                          const std::vector<std::uint64_t>& buddyIds);
  // On success the folder leaves the cache.
  Status DelShareContainer(const ContainerInfo& folder);
  Status CreateLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    std::string* link);
  Status CreateLinkWithPassword(const ItemInfo& file, std::int32_t number,
                                const std::string& password, std::string* link);
  Status DeleteLink(const ItemInfo& file);
  Status ChangeLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    const std::string& password);
  Status GetLinkDetail(const ItemInfo& file, LinkDetailTuple* detail);
  Status SendLinkByMail(const std::string& id, const std::string& address,
                        const std::string& content);
  Status SendLink(const std::string& address, const std::string& link,
                  const std::string& fileName);
  Status ListAccessCodes(const ContainerInfo& folder, ContainerCodeList* out);
  Status CreateAccessCode(const ContainerInfo& folder, AccessCodeTuple* code);
  Status DeleteAccessCodes(const std::string& codeIds);
  Status EditAccessCode(const std::string& codeId, const std::string& expiration);
  Status SendAccessCode(const std::string& code, const std::string& address,
                        const std::string& content, const std::string& codeId);
  // Waits at most `timeout` (negative: no limit); on time-out the call is cancelled and
  // 0x800705B4 (time-out) returned.
  Status TransferLog(const TransferLogRecord& record,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

 private:
  static void UnregisterSecondStore(DataStore* store);

  // --- cache helpers; all need lock_ held.
  Container* FindContainerLocked(const std::string& path) const;
  // The deepest cached folder on the way to `path` (the folder itself when cached).
  Container* FindDeepestLocked(const std::string& path) const;
  Item* FindItemLocked(const std::string& path) const;
  // Removes the present sub-folder named `name` from `parent`'s listing.
  static bool EraseContainerLocked(Container* parent, const std::string& name);
  static bool EraseItemLocked(Container* parent, const std::string& path);
  void InvalidateLocked(const ContainerInfo& folder);
  // Clears inState1 of the cached file; false when it is not cached.
  bool ClearInState1(const std::string& path);

  // Starts nothing; waits for `r` and reads its tuple (see ReadResult). A null `r` (a start
  // that handed nothing out) gives kUnexpected.
  template <class Tuple>
  static Status Finish(RefPtr<AsyncResult>& r, bool pump, Tuple* tuple);

  mutable std::mutex lock_;
  std::unique_ptr<Container> root_;             // guarded by lock_
  ItemSortOrder sortOrder_;                     // guarded by lock_
  std::unique_ptr<IDataStoreRemote> remote_;
};

template <class Tuple>
Status DataStore::Finish(RefPtr<AsyncResult>& r, bool pump, Tuple* tuple) {
  if (!r) return kUnexpected;
  WaitForResult(*r, pump);
  Status status = ReadResult(*r, tuple);
  r.reset();
  return status;
}

// The path of the folder holding `path` (a folder path ending with "/", or a file path):
// "a/b/" -> "a/", "a/f" -> "a/", "a/" -> "". Empty when there is no parent.
std::string ParentPath(const std::string& path);

}  // namespace zeph
