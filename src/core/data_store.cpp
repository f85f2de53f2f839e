// DataStore: construction, finding nodes by path, listing and paging, lookups.
// The modifying and sharing operations are in data_store_operations.cpp.
#include "core/data_store.h"

#include <algorithm>
#include <string_view>

namespace zeph {

namespace {

// Runs `body`, turning any exception into kUnexpected.
template <class F>
Status Guarded(F&& body) {
  // The body's Status passes through unchanged; any throw inside it, including std::bad_alloc from
  // growing a string or vector, becomes kUnexpected, so no exception leaves a DataStore operation.
  try {
    return body();
  } catch (...) {
    return kUnexpected;
  }
}

// Only the kSharedWithMe and kVezi kinds pass down to a child; under any other parent the child
// keeps the spaceKind the remote gave it.
void InheritKind(const ContainerInfo& parent, ContainerInfo& child) {
  if (parent.spaceKind == ContainerKind::kSharedWithMe || parent.spaceKind == ContainerKind::kVezi)
    child.spaceKind = parent.spaceKind;
}

}  // namespace

// Worked cases: "a/b/" gives end=3, rfind('/', 2)=1, so "a/"; "a/f" also gives "a/"; "a/" gives
// end=1, and rfind('/', 0) finds nothing, so ""; "f" and "/" also give "".
std::string ParentPath(const std::string& path) {
  if (path.empty()) return {};
  size_t end = path.size();
  if (path.back() == '/') --end;
  // The search starts one before `end`, so the trailing slash just dropped is not found again; the
  // end==0 case avoids going below zero.
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos || end == 0) return {};
  return path.substr(0, slash + 1);
}

// The root node exists and has its defaults before InitializeRoot runs; when no remote is given,
// InitializeRoot is skipped.
DataStore::DataStore(std::unique_ptr<IDataStoreRemote> remote, ItemSortOrder sortOrder)
    : root_(std::make_unique<Container>()), sortOrder_(sortOrder), remote_(std::move(remote)) {
  root_->info.spaceKind = ContainerKind::kRoot;
  root_->info.privilege = 0x8000;
  root_->info.id = std::uint64_t{1};
  if (remote_) remote_->InitializeRoot(*root_);
}

// Unregistering takes g_secondMu, which EndCompleteItem in another store holds while it calls into
// this one, so such a call has ended before the teardown goes on.
DataStore::~DataStore() {
  UnregisterSecondStore(this);
  remote_.reset();  // settles the remote's queued calls before the tree goes
  // The tree is released under lock_, the same lock every lookup takes.
  std::lock_guard<std::mutex> lock(lock_);
  root_.reset();
}

ContainerInfo DataStore::RootInfo() const {
  std::lock_guard<std::mutex> lock(lock_);
  return root_->info;
}

void DataStore::SetSortOrder(ItemSortOrder order) {
  std::lock_guard<std::mutex> lock(lock_);
  sortOrder_ = order;
}

ItemSortOrder DataStore::sortOrder() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sortOrder_;
}

// Only an exact match counts: for "a/b/" with only "a/" cached, FindDeepestLocked returns "a/" and
// this returns null.
Container* DataStore::FindContainerLocked(const std::string& path) const {
  Container* deepest = FindDeepestLocked(path);
  return deepest && deepest->info.path == path ? deepest : nullptr;
}

Container* DataStore::FindDeepestLocked(const std::string& path) const {
  if (!root_) return nullptr;
  const std::string& rootPath = root_->info.path;
  // A path that does not start with the root's path cannot lie in this tree.
  if (path.compare(0, rootPath.size(), rootPath) != 0) return nullptr;
  // Each step takes the listed child whose path (its parent's path + name + "/") starts the
  // rest of `path`. Names are matched whole, so a display name holding "/" (a volume's
  // "NAME (/mount/path)") is found like any other; the longest match wins.
  Container* current = root_.get();
  // `pos` is the length of `path` matched so far; each round moves it to the end of the chosen
  // child's path.
  size_t pos = rootPath.size();
  while (pos < path.size()) {
    // An unlisted folder has no children cached, so the walk stops there and hands back that
    // folder as the deepest one known.
    if (!current->listed()) return current;
    Container* next = nullptr;
    size_t best = pos;
    for (const auto& slot : current->children->containers) {
      if (!slot.present()) continue;
      const std::string& cp = slot->info.path;
      // A candidate must be longer than the best match so far (so the longest wins), must fit
      // inside `path` and must be a folder path ending in "/".
      if (cp.size() <= best || cp.size() > path.size() || cp.back() != '/') continue;
      // For example, at "a/" (pos=2) with path "a/b (/m/x)/c/", the child "a/b (/m/x)/" matches
      // both the tail here and the head on the next line, so pos becomes 11.
      if (path.compare(pos, cp.size() - pos, cp, pos, cp.size() - pos) != 0) continue;
      if (path.compare(0, pos, cp, 0, pos) != 0) continue;
      next = slot.get();
      best = cp.size();
    }
    // No child continues the path, so `current` is the deepest cached folder on the way.
    if (!next) return current;
    current = next;
    pos = best;
  }
  return current;
}

// Only present slots of a listed parent are searched, so a file whose page has not been loaded yet
// is not found, even when the folder holds it.
Item* DataStore::FindItemLocked(const std::string& path) const {
  size_t slash = path.rfind('/');
  // "a/f" gives the parent "a/"; a path with no slash gives the empty parent path.
  std::string parentPath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  Container* parent = FindContainerLocked(parentPath);
  if (!parent || !parent->listed()) return nullptr;
  for (const auto& slot : parent->children->items)
    if (slot.present() && slot->info.path == path) return slot.get();
  return nullptr;
}

// Replaces the folder's whole listing: the sub-folders from the result and `fileCount` empty file
// slots, which EndListSubItems fills page by page later.
Status DataStore::EndListSubContainersAndItemCount(const ContainerInfo& folder,
                                                   RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    ListSubContainersTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    auto& found = std::get<1>(t);
    // A negative file count from the remote is treated as zero.
    std::int32_t fileCount = std::max<std::int32_t>(std::get<2>(t), 0);
    auto list = std::make_unique<ChildList>();
    std::lock_guard<std::mutex> lock(lock_);
    Container* node = FindContainerLocked(folder.path);
    if (!node) return status;  // the folder left the cache meanwhile; the result is dropped
    if (found) {
      list->containers.reserve(found->size());
      for (auto& c : *found) {
        // Null entries in the result are skipped, so the cached folder count can be lower than the
        // remote's list.
        if (!c) continue;
        InheritKind(node->info, c->info);
        list->containers.emplace_back(std::move(c));
      }
    }
    // The new file slots start out not present; GetChildInfo and SortItems fetch their contents.
    list->items.resize(static_cast<size_t>(fileCount));
    // Assigning drops any earlier listing of this folder, together with the cached subtrees below
    // it.
    node->children.assign(std::move(list));
    return status;
  });
}

// Copies page entry i into file slot first+i. The number copied is capped by the page size, by
// `count` and by the slot count: with first=60, count=31, 70 slots and a page of 31 entries, the
// loop stops at i=10, so only slots 60..69 are filled.
Status DataStore::EndListSubItems(const ContainerInfo& folder, std::int32_t first,
                                  std::int32_t count, RefPtr<AsyncResult> r, bool pump) {
  return Guarded([&]() -> Status {
    ListSubItemsTuple t;
    Status status = Finish(r, pump, &t);
    if (Failed(status)) return status;
    auto& page = std::get<1>(t);
    std::lock_guard<std::mutex> lock(lock_);
    Container* node = FindContainerLocked(folder.path);
    // The listing may have been dropped while the lock was free; that gives kUnexpected even when
    // the remote call itself succeeded.
    if (!node || !node->listed()) return kUnexpected;
    // A null page or a negative `first` counts as success and changes nothing.
    if (!page || first < 0) return status;
    auto& items = node->children->items;
    size_t limit = std::min<size_t>(page->size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < limit; ++i) {
      size_t at = static_cast<size_t>(first) + i;
      if (at >= items.size()) break;
      // A null page entry leaves its slot as it was.
      if ((*page)[i]) items[at].assign(std::move((*page)[i]));
    }
    return status;
  });
}

// The result is read here and not passed to EndListSubContainersAndItemCount, so the folder stays
// unlisted and nothing is cached.
Status DataStore::ListSubContainerInfos(const ContainerInfo& folder,
                                        std::vector<ContainerInfo>* out, bool pump) {
  return Guarded([&]() -> Status {
    ContainerInfo info;
    {
      std::lock_guard<std::mutex> lock(lock_);
      Container* node = FindContainerLocked(folder.path);
      if (!node) return kUnexpected;
      if (node->listed()) return kOk;
      // The info is copied so the lock can be released before the remote call.
      info = node->info;
    }
    RefPtr<AsyncResult> r;
    Status status = remote_->ListSubContainersAndItemCount(info, &r);
    if (Failed(status)) return status;
    ListSubContainersTuple t;
    status = Finish(r, pump, &t);
    if (Failed(status)) return status;
    if (out && std::get<1>(t))
      for (auto& c : *std::get<1>(t))
        if (c) out->push_back(c->info);
    return status;
  });
}

// Listed folders are answered from the cache under the lock. Otherwise the folder is listed
// remotely with the lock released, and its counts are read after finding the folder again by path,
// because the tree may have changed in between.
ChildCounts DataStore::GetChildCounts(const ContainerInfo& folder, bool pump) {
  ChildCounts counts;
  counts.status = Guarded([&]() -> Status {
    ContainerInfo info;
    {
      std::lock_guard<std::mutex> lock(lock_);
      Container* node = FindContainerLocked(folder.path);
      if (!node) return kUnexpected;
      if (!node->listed()) info = node->info;
      else {
        counts.containers = static_cast<std::int32_t>(node->children->containers.size());
        counts.items = static_cast<std::int32_t>(node->children->items.size());
        return kOk;
      }
    }
    RefPtr<AsyncResult> r;
    Status status = remote_->ListSubContainersAndItemCount(info, &r);
    if (Failed(status)) return status;
    if (r) WaitForResult(*r, pump);  // so that a user interface keeps running meanwhile
    status = EndListSubContainersAndItemCount(info, std::move(r));
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    // The folder is found again because the node seen before the wait may have been replaced or
    // dropped.
    Container* node = FindContainerLocked(folder.path);
    if (!node || !node->listed()) return kUnexpected;
    counts.containers = static_cast<std::int32_t>(node->children->containers.size());
    counts.items = static_cast<std::int32_t>(node->children->items.size());
    return kOk;
  });
  // On failure both counts are forced to -1, whatever the body had set before it failed.
  if (Failed(counts.status)) counts.containers = counts.items = -1;
  return counts;
}

// Positions 0..c-1 name sub-folders and c..c+n-1 name files. For a file slot that is not loaded, a
// window of up to kPageSize slots around it is fetched with the lock released, and the slot is
// then read from the cache.
ChildInfo DataStore::GetChildInfo(const ContainerInfo& folder, std::int32_t position, bool pump,
                                  bool reload) {
  ChildInfo out;
  out.status = Guarded([&]() -> Status {
    ContainerInfo info;
    // With start=0 and end=-1, nothing is fetched: the position names a folder, lies out of range,
    // or names a loaded slot.
    std::int32_t start = 0, end = -1;
    ItemSortOrder order;
    {
      std::lock_guard<std::mutex> lock(lock_);
      Container* node = FindContainerLocked(folder.path);
      if (!node || !node->listed()) return kUnexpected;
      auto& list = *node->children;
      auto c = static_cast<std::int32_t>(list.containers.size());
      auto n = static_cast<std::int32_t>(list.items.size());
      // The order is read under the lock so that the fetch uses the order current at this moment.
      order = sortOrder_;
      if (position >= c && position < c + n) {
        std::int32_t k = position - c;
        // Emptying the slot makes the window logic below fetch it again.
        if (reload) list.items[static_cast<size_t>(k)].reset();
        if (!list.items[static_cast<size_t>(k)].present()) {
          auto present = [&](std::int32_t i) { return list.items[static_cast<size_t>(i)].present(); };
          // Trace with k=50, n=200, slots 20..44 loaded: start=20 moves past the loaded run to 45,
          // end=80; the window 45..80 holds 36 slots, end-k=30 is not below k-start=5, so
          // start=80-30=50, leaving 50..80 (31 slots).
          start = std::max(k - 30, 0);
          end = std::min(k + 30, n - 1);
          while (start < k && present(start)) ++start;
          while (end > k && present(end)) --end;
          if (end - start + 1 > kPageSize) {
            // Cut to one page; either way slot k stays inside it.
            if (end - k < k - start)
              end = start + (kPageSize - 1);
            else
              start = end - (kPageSize - 1);
          }
          info = node->info;
        }
      }
    }
    // The fetch runs without the lock; EndListSubItems takes the lock itself.
    if (end >= start) {
      RefPtr<AsyncResult> r;
      Status status = remote_->ListSubItems(info, start, end - start + 1, order, &r);
      if (Failed(status)) return status;
      status = EndListSubItems(info, start, end - start + 1, std::move(r), pump);
      if (Failed(status)) return status;
    }
    std::lock_guard<std::mutex> lock(lock_);
    Container* node = FindContainerLocked(folder.path);
    if (!node || !node->listed()) return kUnexpected;
    auto& list = *node->children;
    auto c = static_cast<std::int32_t>(list.containers.size());
    auto n = static_cast<std::int32_t>(list.items.size());
    // A negative position never starts a fetch, because it fails the position >= c test above; it
    // is rejected only here.
    if (position < 0) return kInvalidArg;
    if (position < c) {
      out.info = std::make_unique<ContainerInfo>(list.containers[static_cast<size_t>(position)]->info);
      return kOk;
    }
    if (position >= c + n) return kInvalidArg;
    const auto& slot = list.items[static_cast<size_t>(position - c)];
    // The fetched page may not have covered this slot.
    if (!slot.present()) return kUnexpected;
    out.info = std::make_unique<ItemInfo>(slot->info);
    return kOk;
  });
  // A failed call never hands out info, even if the body set it before failing.
  if (Failed(out.status)) out.info.reset();
  return out;
}

// Each round lists the deepest cached folder, which adds one more level to the cache. For "a/b/":
// the first round lists the root, the second lists "a/", and in the third "a/b/" is found.
Status DataStore::ReachFolder(const std::string& path, bool pump) {
  return Guarded([&]() -> Status {
    while (true) {
      ContainerInfo deepest;
      {
        std::lock_guard<std::mutex> lock(lock_);
        Container* node = FindDeepestLocked(path);
        if (!node) return kFileNotFound;
        if (node->info.path == path) return kOk;
        // The deepest folder is listed and still has no child on the way, so the path does not
        // exist in this space.
        if (node->listed()) return kFileNotFound;
        deepest = node->info;
      }
      // After this succeeds the folder is listed, so the next round either goes deeper or stops at
      // the check above.
      ChildCounts counts = GetChildCounts(deepest, pump);
      if (Failed(counts.status)) return counts.status;
    }
  });
}

// Only the last of the first `count` slots decides whether to load, so gaps before it do not
// trigger a fetch. The local sort uses sortOrder_ as it stands after the fetch, which may differ
// from the order used for the fetch.
Status DataStore::SortItems(const ContainerInfo& folder, std::int32_t count, bool pump) {
  return Guarded([&]() -> Status {
    ContainerInfo info;
    ItemSortOrder order;
    bool load = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      Container* node = FindContainerLocked(folder.path);
      if (!node || !node->listed()) return kUnexpected;
      auto n = static_cast<std::int32_t>(node->children->items.size());
      // A zero or negative count gives load=false, and only the local sort runs.
      count = std::min(count, n);
      load = count > 0 && !node->children->items[static_cast<size_t>(count - 1)].present();
      info = node->info;
      order = sortOrder_;
    }
    if (load) {
      RefPtr<AsyncResult> r;
      Status status = remote_->ListSubItems(info, 0, count, order, &r);
      if (Failed(status)) return status;
      status = EndListSubItems(info, 0, count, std::move(r), pump);
      if (Failed(status)) return status;
    }
    std::lock_guard<std::mutex> lock(lock_);
    Container* node = FindContainerLocked(folder.path);
    if (!node || !node->listed()) return kUnexpected;
    SortItemSlots(node->children->items, sortOrder_);
    return kOk;
  });
}

void DataStore::InvalidateLocked(const ContainerInfo& folder) {
  if (!folder.refreshable) return;
  // Resetting `children` makes the folder unlisted, dropping its whole cached subtree; the next
  // GetChildCounts lists it again.
  if (Container* node = FindContainerLocked(folder.path)) node->children.reset();
}

Status DataStore::InvalidateChildren(const ContainerInfo& folder) {
  return Guarded([&]() -> Status {
    std::lock_guard<std::mutex> lock(lock_);
    InvalidateLocked(folder);
    return kOk;
  });
}

// `out` may be null to test presence only.
int DataStore::LookupContainerInfo(const std::string& path, ContainerInfo* out) const {
  std::lock_guard<std::mutex> lock(lock_);
  Container* node = FindContainerLocked(path);
  if (!node) return 0;
  if (out) *out = node->info;
  return 1;
}

int DataStore::LookupItemInfo(const std::string& path, ItemInfo* out) const {
  std::lock_guard<std::mutex> lock(lock_);
  Item* node = FindItemLocked(path);
  if (!node) return 0;
  if (out) *out = node->info;
  return 1;
}

int DataStore::LookupInfoByPath(const std::string& path, ContainerInfo* out) const {
  // An empty path goes to the folder branch, so it names the root.
  if (!path.empty() && path.back() != '/') {
    std::lock_guard<std::mutex> lock(lock_);
    return FindItemLocked(path) ? 1 : 0;
  }
  return LookupContainerInfo(path, out);
}

bool DataStore::IsKnown(const std::string& path) const {
  std::lock_guard<std::mutex> lock(lock_);
  return FindContainerLocked(path) != nullptr;
}

bool DataStore::IsListed(const std::string& path) const {
  std::lock_guard<std::mutex> lock(lock_);
  Container* node = FindContainerLocked(path);
  return node && node->listed();
}

// An unlisted folder gives false; a listed folder with no files gives true.
bool DataStore::AreAllItemsLoaded(const ContainerInfo& folder) const {
  std::lock_guard<std::mutex> lock(lock_);
  Container* node = FindContainerLocked(folder.path);
  if (!node || !node->listed()) return false;
  for (const auto& slot : node->children->items)
    if (!slot.present()) return false;
  return true;
}

}  // namespace zeph
