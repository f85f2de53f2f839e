// DataStore: the modifying operations (blocking and End forms) and the sharing, link, code
// and log operations.
#include <functional>

#include "core/data_store.h"

namespace zeph {

namespace {

// The body's Status passes through unchanged; any throw inside it becomes kUnexpected, so no
// exception leaves these operations.
template <class F>
Status Guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return kUnexpected;
  }
}

constexpr Status kTimeout = static_cast<Status>(0x800705B4u);  // Win32 error 1460

// Only the kSharedWithMe and kVezi kinds pass down; under any other parent the child keeps its own
// spaceKind.
void InheritKind(const ContainerInfo& parent, ContainerInfo& child) {
  if (parent.spaceKind == ContainerKind::kSharedWithMe || parent.spaceKind == ContainerKind::kVezi)
    child.spaceKind = parent.spaceKind;
}

// Rebuilds the paths below `node` after its own path changed.
void RebuildPaths(Container& node) {
  // Paths below an unlisted node are not cached, so there is nothing to rebuild there. Lookups
  // match on stored paths, so without this step a renamed subtree could not be found: renaming
  // "a/" to "z/" turns "a/b/" into "z/b/" and "a/b/f" into "z/b/f".
  if (!node.listed()) return;
  for (auto& slot : node.children->containers) {
    if (!slot.present()) continue;
    slot->info.path = node.info.path + slot->info.name + "/";
    RebuildPaths(*slot.get());
  }
  for (auto& slot : node.children->items)
    if (slot.present()) slot->info.path = node.info.path + slot->info.name;
}

// Worked cases: "a/b/" gives "b", "a/f" gives "f", "b/" gives "b", and "" or "/" gives "".
std::string LastName(const std::string& path) {
  size_t end = path.size();
  if (end && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end ? end - 1 : 0);
  size_t from = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
  if (from > end) return {};
  return path.substr(from, end - from);
}

// Held both while g_second changes and for the whole ClearInState1 call made on it, so the
// registered store cannot be destroyed during that call.
std::mutex g_secondMu;
DataStore* g_second = nullptr;  // guarded by g_secondMu

}  // namespace

// Registering replaces any store registered before.
void DataStore::RegisterSecondStore(DataStore* store) {
  std::lock_guard<std::mutex> lock(g_secondMu);
  g_second = store;
}

// Clears the registration only when it still names `store`, so destroying an unregistered store
// leaves another store's registration in place.
void DataStore::UnregisterSecondStore(DataStore* store) {
  std::lock_guard<std::mutex> lock(g_secondMu);
  if (g_second == store) g_second = nullptr;
}

// Only the first present match is erased. Erasing shifts every later sub-folder down one position,
// and the file positions too, which changes what GetChildInfo returns for them. False means there
// was no listed parent or no such child; callers ignore it.
bool DataStore::EraseContainerLocked(Container* parent, const std::string& name) {
  if (!parent || !parent->listed()) return false;
  auto& v = parent->children->containers;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->present() && (*it)->info.name == name) {
      v.erase(it);
      return true;
    }
  }
  return false;
}

// Matches on the full path rather than the name; otherwise the same as EraseContainerLocked.
bool DataStore::EraseItemLocked(Container* parent, const std::string& path) {
  if (!parent || !parent->listed()) return false;
  auto& v = parent->children->items;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->present() && (*it)->info.path == path) {
      v.erase(it);
      return true;
    }
  }
  return false;
}

// Takes this store's lock_ itself, so callers must not hold it.
bool DataStore::ClearInState1(const std::string& path) {
  std::lock_guard<std::mutex> lock(lock_);
  Item* item = FindItemLocked(path);
  if (!item) return false;
  item->info.inState1 = 0;
  return true;
}

// --- folders

Status DataStore::CreateContainer(const ContainerInfo& parent, ContainerInfo& newFolder) {
  // The blocking form is the remote start followed at once by the End half.
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->CreateContainer(parent, newFolder, &r);
    if (Failed(status)) return status;
    return EndCreateContainer(parent, newFolder, std::move(r));
  });
}

// "Already exists" is accepted when the result still carries a folder record; the call then
// returns kOk. The new node takes its privilege and kind from the cached parent, or from `parent`
// when the parent is not cached.
Status DataStore::EndCreateContainer(const ContainerInfo& parent, ContainerInfo& newFolder,
                                     RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    CreateContainerTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status) && status != kFileExists) return status;
    auto& created = std::get<1>(t);
    // Without a folder record there is nothing to cache: the failure status is passed on, or
    // kUnexpected when the remote reported success.
    if (!created) return Failed(status) ? status : kUnexpected;
    auto node = std::make_unique<Container>(std::move(*created));
    std::lock_guard<std::mutex> lock(lock_);
    Container* parentNode = FindContainerLocked(parent.path);
    node->info.privilege = parentNode ? parentNode->info.privilege : parent.privilege;
    InheritKind(parentNode ? parentNode->info : parent, node->info);
    // `newFolder` is filled before the node is moved into the listing, even when the node is not
    // cached after all.
    newFolder = node->info;
    // An unlisted parent gets no entry; the folder appears when the parent is next listed.
    if (parentNode && parentNode->listed()) {
      auto& v = parentNode->children->containers;
      bool exists = std::any_of(v.begin(), v.end(), [&](const ObjectSlot<Container>& s) {
        return s.present() && s->info.name == node->info.name;
      });
      // The name check keeps an existing folder from being cached twice.
      if (!exists) v.emplace_back(std::move(node));
    }
    return kOk;
  });
}

Status DataStore::DeleteContainer(const ContainerInfo& folder) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->DeleteContainer(folder, &r);
    if (Failed(status)) return status;
    return EndDeleteContainer(folder, std::move(r));
  });
}

Status DataStore::EndDeleteContainer(const ContainerInfo& folder, RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    // Without a name, the last path element is used: "a/b/" gives "b".
    std::string name = folder.name.empty() ? LastName(folder.path) : folder.name;
    std::lock_guard<std::mutex> lock(lock_);
    // A parent that is not cached or not listed leaves the cache as it is.
    EraseContainerLocked(FindContainerLocked(ParentPath(folder.path)), name);
    return status;
  });
}

Status DataStore::RenameContainer(const ContainerInfo& folder, const std::string& newName) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->RenameContainer(folder, newName, &r);
    if (Failed(status)) return status;
    return EndRenameContainer(folder, newName, std::move(r));
  });
}

Status DataStore::EndRenameContainer(const ContainerInfo& folder, const std::string& newName,
                                     RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    Container* node = FindContainerLocked(folder.path);
    // The root is never renamed, since every lookup starts from its path.
    if (node && node != root_.get()) {
      node->info.name = newName;
      // The new path is built from the old path's parent, so `folder.path` must be the path before
      // the rename.
      node->info.path = ParentPath(folder.path) + newName + "/";
      RebuildPaths(*node);
    }
    return status;
  });
}

Status DataStore::MoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                                const ContainerInfo& targetParent, std::int32_t option) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->MoveContainer(folder, sourceParent, targetParent, option, &r);
    if (Failed(status)) return status;
    return EndMoveContainer(folder, sourceParent, targetParent, option, std::move(r));
  });
}

Status DataStore::EndMoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                                   const ContainerInfo& targetParent, std::int32_t,
                                   RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    // The name is derived the same way as in EndDeleteContainer.
    std::string name = folder.name.empty() ? LastName(folder.path) : folder.name;
    std::lock_guard<std::mutex> lock(lock_);
    EraseContainerLocked(FindContainerLocked(sourceParent.path), name);
    // The target is not patched in place; its listing is dropped so it is listed again. This
    // happens only when it is refreshable.
    InvalidateLocked(targetParent);
    return status;
  });
}

// --- files

Status DataStore::CreateItem(const ContainerInfo& parent, ItemInfo& file, std::int32_t overwrite) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->CreateItem(parent, file, overwrite, &r);
    if (Failed(status)) return status;
    return EndCreateItem(parent, file, overwrite, std::move(r));
  });
}

// A file already cached under the same path has its slot replaced; otherwise the file is appended
// after the existing slots, unsorted, until SortItems runs.
Status DataStore::EndCreateItem(const ContainerInfo& parent, ItemInfo& file, std::int32_t,
                                RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    CreateItemTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    auto& created = std::get<1>(t);
    if (!created) return kUnexpected;
    auto node = std::make_unique<Item>(std::move(*created));
    // `file` is filled before the lock is taken, even when the parent is not cached.
    file = node->info;
    std::lock_guard<std::mutex> lock(lock_);
    Container* parentNode = FindContainerLocked(parent.path);
    if (parentNode && parentNode->listed()) {
      auto& v = parentNode->children->items;
      auto same = std::find_if(v.begin(), v.end(), [&](const ObjectSlot<Item>& s) {
        return s.present() && s->info.path == node->info.path;
      });
      if (same != v.end())
        same->assign(std::move(node));
      else
        v.emplace_back(std::move(node));
    }
    return status;
  });
}

Status DataStore::DeleteItem(const ItemInfo& file) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->DeleteItem(file, &r);
    if (Failed(status)) return status;
    return EndDeleteItem(file, std::move(r));
  });
}

Status DataStore::EndDeleteItem(const ItemInfo& file, RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    // The parent is derived from the file's own path: "a/f" gives "a/".
    EraseItemLocked(FindContainerLocked(ParentPath(file.path)), file.path);
    return status;
  });
}

Status DataStore::RenameItem(const ItemInfo& file, const std::string& newName) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->RenameItem(file, newName, &r);
    if (Failed(status)) return status;
    return EndRenameItem(file, newName, std::move(r));
  });
}

Status DataStore::EndRenameItem(const ItemInfo& file, const std::string& newName,
                                RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    // Only the name and path change; the slot keeps its position in the list.
    if (Item* item = FindItemLocked(file.path)) {
      item->info.name = newName;
      item->info.path = ParentPath(file.path) + newName;
    }
    return status;
  });
}

Status DataStore::MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                           const ContainerInfo& targetParent, std::int32_t overwrite) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->MoveItem(file, sourceParent, targetParent, overwrite, &r);
    if (Failed(status)) return status;
    return EndMoveItem(file, sourceParent, targetParent, overwrite, std::move(r));
  });
}

Status DataStore::EndMoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                              const ContainerInfo& targetParent, std::int32_t,
                              RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    // As with folders, the file leaves the source listing, and the target is listed again if it is
    // refreshable.
    EraseItemLocked(FindContainerLocked(sourceParent.path), file.path);
    InvalidateLocked(targetParent);
    return status;
  });
}

Status DataStore::CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                           const ContainerInfo& targetParent, std::int32_t overwrite) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->CopyItem(file, sourceParent, targetParent, overwrite, &r);
    if (Failed(status)) return status;
    return EndCopyItem(file, sourceParent, targetParent, overwrite, std::move(r));
  });
}

Status DataStore::EndCopyItem(const ItemInfo&, const ContainerInfo&,
                              const ContainerInfo& targetParent, std::int32_t,
                              RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    std::lock_guard<std::mutex> lock(lock_);
    // The source is untouched; only the target's listing is dropped.
    InvalidateLocked(targetParent);
    return status;
  });
}

// The blocking form runs the remote start and then EndCompleteItem.
Status DataStore::CompleteItem(ItemInfo& file, std::int32_t overwrite) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->CompleteItem(file, overwrite, &r);
    if (Failed(status)) return status;
    return EndCompleteItem(file, overwrite, std::move(r));
  });
}

Status DataStore::EndCompleteItem(ItemInfo& file, std::int32_t, RefPtr<AsyncResult> r) {
  return Guarded([&]() -> Status {
    StatusTuple t;
    Status status = Finish(r, false, &t);
    if (Failed(status)) return status;
    // ClearInState1 has released this store's lock_ before g_secondMu is taken, so the two stores'
    // locks are never held together from here.
    if (!ClearInState1(file.path)) {
      std::lock_guard<std::mutex> lock(g_secondMu);  // keeps the second store alive
      // This store has already been searched, so it is skipped when it is the registered one.
      if (g_second && g_second != this) g_second->ClearInState1(file.path);
    }
    // The caller's copy is cleared whether or not either cache held the file.
    file.inState1 = 0;
    return status;
  });
}

// --- sharing, links, access codes, transfer log

namespace {

// Starts a call through `start`, waits with the pumping wait and reads its tuple.
template <class Tuple>
Status Call(const std::function<Status(AsyncResultOut)>& start, Tuple* tuple) {
  RefPtr<AsyncResult> r;
  Status status = start(&r);
  if (Failed(status)) return status;
  if (!r) return kUnexpected;  // started but nothing handed out
  WaitForResult(*r, true);
  return ReadResult(*r, tuple);
}

// Only the status is read; the tuple is discarded.
Status CallStatus(const std::function<Status(AsyncResultOut)>& start) {
  StatusTuple t;
  return Call(start, &t);
}

}  // namespace

Status DataStore::ShareContainer(const ContainerInfo& folder,
                                 const std::vector<std::uint64_t>& buddyIds) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->ShareContainer(folder, buddyIds, r); });
  });
}

// Each BuddyInfo id is converted with IdAsUint64, then the id-list overload does the work.
Status DataStore::ShareContainer(const ContainerInfo& folder, const std::vector<BuddyInfo>& buddies) {
  return Guarded([&] {
    std::vector<std::uint64_t> ids;
    for (const auto& b : buddies) ids.push_back(IdAsUint64(b.id));
    return ShareContainer(folder, ids);
  });
}

Status DataStore::ListSharedBuddy(const ContainerInfo& folder, std::int32_t page,
                                  std::int32_t count, std::uint64_t* total, BuddyExList* out) {
  return Guarded([&] {
    SharedBuddyTuple t;
    Status s = Call([&](AsyncResultOut r) { return remote_->ListSharedBuddy(folder, page, count, r); }, &t);
    // `total` and `out` are written only on success; a null list in the result leaves `out` as it
    // was.
    if (Succeeded(s)) {
      if (total) *total = std::get<1>(t);
      if (out && std::get<2>(t)) *out = std::move(*std::get<2>(t));
    }
    return s;
  });
}

Status DataStore::GetBuddyList(std::int32_t page, std::int32_t count, std::uint64_t* total,
                               BuddyList* out) {
  return Guarded([&] {
    BuddyListTuple t;
    Status s = Call([&](AsyncResultOut r) { return remote_->GetBuddyList(page, count, r); }, &t);
    if (Succeeded(s)) {
      if (total) *total = std::get<1>(t);
      if (out && std::get<2>(t)) *out = std::move(*std::get<2>(t));
    }
    return s;
  });
}

Status DataStore::EditPrivileges(const ContainerInfo& folder,
                                 const std::vector<std::uint64_t>& buddyIds) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->EditPrivileges(folder, buddyIds, r); });
  });
}

Status DataStore::UnShareContainer(const ContainerInfo& folder,
                                   const std::vector<std::uint64_t>& buddyIds) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->UnShareContainer(folder, buddyIds, r); });
  });
}

Status DataStore::DelShareContainer(const ContainerInfo& folder) {
  return Guarded([&]() -> Status {
    // The share is removed remotely first; the cache is touched only after that succeeds.
    Status s = CallStatus([&](AsyncResultOut r) { return remote_->DelShareContainer(folder, r); });
    if (Failed(s)) return s;
    // The folder leaves the cache the way a deletion does.
    RefPtr<AsyncResult> done = AsyncResult::Create();
    // An already completed result with kOk lets EndDeleteContainer's cache removal run without a
    // second remote call. Its return value is not used: the call reports `s`.
    done->CompleteWith(StatusTuple{kOk}, kOk);
    EndDeleteContainer(folder, std::move(done));
    return s;
  });
}

Status DataStore::CreateLink(const ItemInfo& file, std::int32_t number,
                             const std::string& expiryDate, std::string* link) {
  return Guarded([&] {
    TextTuple t;
    Status s = Call([&](AsyncResultOut r) { return remote_->CreateLink(file, number, expiryDate, r); }, &t);
    // `link` is written only on success.
    if (Succeeded(s) && link) *link = std::get<1>(t);
    return s;
  });
}

Status DataStore::CreateLinkWithPassword(const ItemInfo& file, std::int32_t number,
                                         const std::string& password, std::string* link) {
  return Guarded([&] {
    TextTuple t;
    Status s = Call(
        [&](AsyncResultOut r) { return remote_->CreateLinkWithPassword(file, number, password, r); }, &t);
    if (Succeeded(s) && link) *link = std::get<1>(t);
    return s;
  });
}

Status DataStore::DeleteLink(const ItemInfo& file) {
  return Guarded([&] { return CallStatus([&](AsyncResultOut r) { return remote_->DeleteLink(file, r); }); });
}

Status DataStore::ChangeLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                             const std::string& password) {
  return Guarded([&] {
    return CallStatus(
        [&](AsyncResultOut r) { return remote_->ChangeLink(file, number, expiryDate, password, r); });
  });
}

Status DataStore::GetLinkDetail(const ItemInfo& file, LinkDetailTuple* detail) {
  return Guarded([&] {
    // ReadResult fills the caller's tuple directly.
    return Call([&](AsyncResultOut r) { return remote_->GetLinkDetail(file, r); }, detail);
  });
}

Status DataStore::SendLinkByMail(const std::string& id, const std::string& address,
                                 const std::string& content) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->SendLinkByMail(id, address, content, r); });
  });
}

Status DataStore::SendLink(const std::string& address, const std::string& link,
                           const std::string& fileName) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->SendLink(address, link, fileName, r); });
  });
}

Status DataStore::ListAccessCodes(const ContainerInfo& folder, ContainerCodeList* out) {
  return Guarded([&] {
    AccessCodesTuple t;
    Status s = Call([&](AsyncResultOut r) { return remote_->ListAccessCodes(folder, r); }, &t);
    // The list is moved out only on success and only when the result holds one.
    if (Succeeded(s) && out && std::get<1>(t)) *out = std::move(*std::get<1>(t));
    return s;
  });
}

Status DataStore::CreateAccessCode(const ContainerInfo& folder, AccessCodeTuple* code) {
  return Guarded([&] {
    // The caller's tuple is filled directly, as in GetLinkDetail.
    return Call([&](AsyncResultOut r) { return remote_->CreateAccessCode(folder, r); }, code);
  });
}

Status DataStore::DeleteAccessCodes(const std::string& codeIds) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->DeleteAccessCodes(codeIds, r); });
  });
}

Status DataStore::EditAccessCode(const std::string& codeId, const std::string& expiration) {
  return Guarded([&] {
    return CallStatus([&](AsyncResultOut r) { return remote_->EditAccessCode(codeId, expiration, r); });
  });
}

Status DataStore::SendAccessCode(const std::string& code, const std::string& address,
                                 const std::string& content, const std::string& codeId) {
  return Guarded([&] {
    return CallStatus(
        [&](AsyncResultOut r) { return remote_->SendAccessCode(code, address, content, codeId, r); });
  });
}

// The only operation with a time-limited wait; every other operation waits until its result
// arrives.
Status DataStore::TransferLog(const TransferLogRecord& record, std::chrono::milliseconds timeout) {
  return Guarded([&]() -> Status {
    RefPtr<AsyncResult> r;
    Status status = remote_->TransferLog(record, &r);
    if (Failed(status)) return status;
    if (!r) return kUnexpected;
    // A false return from the wait means the time ran out; the call is cancelled on the remote,
    // and `r` is released on return.
    if (!WaitForResult(*r, true, timeout)) {
      remote_->Cancel(r.get());
      return kTimeout;
    }
    StatusTuple t;
    return ReadResult(*r, &t);
  });
}

}  // namespace zeph
