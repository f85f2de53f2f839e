/*
 * Supplies two bases for a remote store. The null base answers its operations with kNotImplemented
 * and never writes the caller's result, apart from Cancel and InitializeRoot. The queued base
 * turns fourteen operations into records that hold a copy of the arguments, submits each record to
 * a thread pool and hands the caller a reference to the record's result. On a worker thread,
 * ExecuteCall picks the matching *Sync body by the record's operation number. A CallGate, shared
 * by the store and every record it queued, counts the bodies that are running; once closed, its
 * Enter returns false while the store waits for the running count to reach zero.
 */
#include "core/data_store_remote_impl_base.h"

#include <cerrno>

#include "core/data_store_remote_async_call_parameters.h"
#include "core/log_mgr.h"
#include "platform/thread_pool.h"

namespace zeph {

// --- DataStoreRemoteNullImplBase: nothing supported, nothing handed out.

Status DataStoreRemoteNullImplBase::InitializeRoot(Container&) { return kOk; }

// A null pointer is rejected with kInvalidArg. Any other result is cancelled here and kOk is
// returned.
Status DataStoreRemoteNullImplBase::Cancel(AsyncResult* result) {
  if (!result) return kInvalidArg;
  result->Cancel();
  return kOk;
}

// Defines an override that ignores every argument and returns kNotImplemented. It never writes
// through the AsyncResultOut, so the caller receives no result to wait on.
#define ZEPH_NULL_OP(Name, ...) \
  Status DataStoreRemoteNullImplBase::Name(__VA_ARGS__) { return kNotImplemented; }

// CopyItem and the share, link, access-code, stream and chunk operations defined here have no
// queued override below, so they keep returning kNotImplemented in every derived store.
ZEPH_NULL_OP(ListSubContainersAndItemCount, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(ListSubItems, const ContainerInfo&, std::int32_t, std::int32_t, ItemSortOrder,
             AsyncResultOut)
ZEPH_NULL_OP(CreateContainer, const ContainerInfo&, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(DeleteContainer, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(RenameContainer, const ContainerInfo&, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(MoveContainer, const ContainerInfo&, const ContainerInfo&, const ContainerInfo&,
             std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(ShareContainer, const ContainerInfo&, const std::vector<std::uint64_t>&,
             AsyncResultOut)
ZEPH_NULL_OP(GetBuddyList, std::int32_t, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(ListSharedBuddy, const ContainerInfo&, std::int32_t, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(EditPrivileges, const ContainerInfo&, const std::vector<std::uint64_t>&,
             AsyncResultOut)
ZEPH_NULL_OP(UnShareContainer, const ContainerInfo&, const std::vector<std::uint64_t>&,
             AsyncResultOut)
ZEPH_NULL_OP(GetAccountLabel, std::string*)
ZEPH_NULL_OP(DelShareContainer, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(CreateLinkWithPassword, const ItemInfo&, std::int32_t, const std::string&,
             AsyncResultOut)
ZEPH_NULL_OP(CreateLink, const ItemInfo&, std::int32_t, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(DeleteLink, const ItemInfo&, AsyncResultOut)
ZEPH_NULL_OP(ChangeLink, const ItemInfo&, std::int32_t, const std::string&, const std::string&,
             AsyncResultOut)
ZEPH_NULL_OP(GetLinkDetail, const ItemInfo&, AsyncResultOut)
ZEPH_NULL_OP(SendLinkByMail, const std::string&, const std::string&, const std::string&,
             AsyncResultOut)
ZEPH_NULL_OP(SendLink, const std::string&, const std::string&, const std::string&,
             AsyncResultOut)
ZEPH_NULL_OP(DeleteItem, const ItemInfo&, AsyncResultOut)
ZEPH_NULL_OP(RenameItem, const ItemInfo&, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(MoveItem, const ItemInfo&, const ContainerInfo&, const ContainerInfo&, std::int32_t,
             AsyncResultOut)
ZEPH_NULL_OP(CopyItem, const ItemInfo&, const ContainerInfo&, const ContainerInfo&, std::int32_t,
             AsyncResultOut)
ZEPH_NULL_OP(CreateItem, const ContainerInfo&, const ItemInfo&, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(OpenItem, const ItemInfo&, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(ReadItem, const ItemInfo&, std::int64_t, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(WriteItem, const ItemInfo&, Buffer, std::int64_t, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(CompleteItem, const ItemInfo&, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(ListAccessCodes, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(CreateAccessCode, const ContainerInfo&, AsyncResultOut)
ZEPH_NULL_OP(DeleteAccessCodes, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(EditAccessCode, const std::string&, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(SendAccessCode, const std::string&, const std::string&, const std::string&,
             const std::string&, AsyncResultOut)
ZEPH_NULL_OP(TransferLog, const TransferLogRecord&, AsyncResultOut)
ZEPH_NULL_OP(Md5Sum, const ItemInfo&, AsyncResultOut)
ZEPH_NULL_OP(OpenStream, const ItemInfo&, std::int32_t, std::int64_t, std::int64_t,
             const std::string&, std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(CloseStream, const ItemInfo&, const std::string&, AsyncResultOut)
ZEPH_NULL_OP(ReadChunk, const ItemInfo&, const std::string&, std::int64_t, std::int32_t,
             std::int32_t, AsyncResultOut)
ZEPH_NULL_OP(WriteChunk, const ItemInfo&, const std::string&, Buffer, std::int64_t, std::int32_t,
             std::int32_t, AsyncResultOut)

#undef ZEPH_NULL_OP

// --- CallGate

bool CallGate::Enter() {
  // Enter and Leave must be paired around each body. A true Enter that is never matched by a Leave
  // keeps running_ above zero, and CloseAndWait would then wait forever.
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  ++running_;
  return true;
}

// Only the step down to zero wakes the waiter. For example, with three bodies running, the third
// Leave is the one that releases CloseAndWait.
void CallGate::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--running_ == 0) cv_.notify_all();
}

// closed_ is set under the same lock that Enter checks, so no body can enter after this point. If
// this is called from a body that entered, its own count keeps running_ at one or more, and the
// wait never ends.
void CallGate::CloseAndWait() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  cv_.wait(lock, [this] { return running_ == 0; });
}

// --- DataStoreRemoteImplBase

DataStoreRemoteImplBase::DataStoreRemoteImplBase(ThreadPool* pool)
    : pool_(pool ? pool : &ThreadPool::Default()), gate_(std::make_shared<CallGate>()) {}

// A second call is harmless: closed_ is already set and the wait returns as soon as nothing runs.
// By this point the derived object is already destroyed, so a derived store has to close the gate
// in its own destructor first, before its members are destroyed.
DataStoreRemoteImplBase::~DataStoreRemoteImplBase() { ShutdownQueuedCalls(); }

// Blocks the calling thread until every body that already entered the gate has left.
void DataStoreRemoteImplBase::ShutdownQueuedCalls() { gate_->CloseAndWait(); }

// Ownership of the record moves into a shared_ptr held by the submitted task. The record therefore
// lives until the worker has run it, or until the pool drops the task, even after the store is
// destroyed.
Status DataStoreRemoteImplBase::Queue(std::unique_ptr<DataStoreRemote_AsyncCallParameters> call,
                                      AsyncResultOut out) {
  // Without an out-parameter the record is rejected before it reaches the pool, and it is
  // destroyed on return.
  if (!out) return kInvalidArg;
  call->gate = gate_;
  // The caller's reference is taken before the record is moved away, because call is empty after
  // the next line.
  RefPtr<AsyncResult> callerRef = call->result;
  std::shared_ptr<DataStoreRemote_AsyncCallParameters> shared(std::move(call));
  bool queued = false;
  // An exception from Submit is treated the same as a refusal, so no exception leaves the call.
  try {
    queued = pool_->Submit([shared] { shared->Run(); });
  } catch (...) {
    queued = false;
  }
  if (!queued) {
    // The pool refuses work only once it is shutting down.
    Status status = StatusFromErrno(ESHUTDOWN);
    // Falls back to kFail in case the errno mapping yields a success code, so a refusal is never
    // reported as success.
    if (Succeeded(status)) status = kFail;
    LogError("DataStoreRemote", "QueueUserWorkItem Failed: %s, LastError = %08X",
             shared->Description().c_str(), static_cast<unsigned>(status));
    return status;  // callerRef and the record go away here; the result is cancelled
  }
  *out = std::move(callerRef);
  // The caller receives the result only after the pool has accepted the record. On every failure
  // path, *out is left as it was.
  return kOk;
}

// Creates the record type named after the operation and bound to this store, runs the field
// assignments passed as the remaining argument, then queues the record. MoveItem, CreateItem and
// CompleteItem store their overwrite flag in the record's option field.
#define ZEPH_QUEUE(Name, ...)                                                          \
  auto call = std::make_unique<DataStoreRemote_AsyncCallParameters_##Name>(this);      \
  __VA_ARGS__;                                                                         \
  return Queue(std::move(call), result)

Status DataStoreRemoteImplBase::ListSubContainersAndItemCount(const ContainerInfo& folder,
                                                              AsyncResultOut result) {
  ZEPH_QUEUE(ListSubContainersAndItemCount, call->folder = folder);
}
Status DataStoreRemoteImplBase::ListSubItems(const ContainerInfo& folder, std::int32_t first,
                                             std::int32_t count, ItemSortOrder order,
                                             AsyncResultOut result) {
  ZEPH_QUEUE(ListSubItems, call->folder = folder; call->first = first; call->count = count;
             call->order = order);
}
Status DataStoreRemoteImplBase::CreateContainer(const ContainerInfo& parent,
                                                const ContainerInfo& newFolder,
                                                AsyncResultOut result) {
  ZEPH_QUEUE(CreateContainer, call->parent = parent; call->newFolder = newFolder);
}
Status DataStoreRemoteImplBase::DeleteContainer(const ContainerInfo& folder,
                                                AsyncResultOut result) {
  ZEPH_QUEUE(DeleteContainer, call->folder = folder);
}
Status DataStoreRemoteImplBase::RenameContainer(const ContainerInfo& folder,
                                                const std::string& newName,
                                                AsyncResultOut result) {
  ZEPH_QUEUE(RenameContainer, call->folder = folder; call->newName = newName);
}
Status DataStoreRemoteImplBase::MoveContainer(const ContainerInfo& folder,
                                              const ContainerInfo& sourceParent,
                                              const ContainerInfo& targetParent,
                                              std::int32_t option, AsyncResultOut result) {
  ZEPH_QUEUE(MoveContainer, call->folder = folder; call->sourceParent = sourceParent;
             call->targetParent = targetParent; call->option = option);
}
Status DataStoreRemoteImplBase::DeleteItem(const ItemInfo& file, AsyncResultOut result) {
  ZEPH_QUEUE(DeleteItem, call->file = file);
}
Status DataStoreRemoteImplBase::RenameItem(const ItemInfo& file, const std::string& newName,
                                           AsyncResultOut result) {
  ZEPH_QUEUE(RenameItem, call->file = file; call->newName = newName);
}
Status DataStoreRemoteImplBase::MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                                         const ContainerInfo& targetParent,
                                         std::int32_t overwrite, AsyncResultOut result) {
  ZEPH_QUEUE(MoveItem, call->file = file; call->sourceParent = sourceParent;
             call->targetParent = targetParent; call->option = overwrite);
}
Status DataStoreRemoteImplBase::CreateItem(const ContainerInfo& parent, const ItemInfo& file,
                                           std::int32_t overwrite, AsyncResultOut result) {
  ZEPH_QUEUE(CreateItem, call->parent = parent; call->file = file; call->option = overwrite);
}
Status DataStoreRemoteImplBase::OpenItem(const ItemInfo& file, std::int32_t mode,
                                         AsyncResultOut result) {
  ZEPH_QUEUE(OpenItem, call->file = file; call->mode = mode);
}
Status DataStoreRemoteImplBase::ReadItem(const ItemInfo& file, std::int64_t offset,
                                         std::int32_t length, AsyncResultOut result) {
  ZEPH_QUEUE(ReadItem, call->file = file; call->offset = offset; call->length = length);
}
Status DataStoreRemoteImplBase::WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset,
                                          std::int32_t length, AsyncResultOut result) {
  ZEPH_QUEUE(WriteItem, call->file = file; call->data = std::move(data); call->offset = offset;
             call->length = length);
}
Status DataStoreRemoteImplBase::CompleteItem(const ItemInfo& file, std::int32_t overwrite,
                                             AsyncResultOut result) {
  ZEPH_QUEUE(CompleteItem, call->file = file; call->option = overwrite);
}

#undef ZEPH_QUEUE

// Called on the worker thread by the record. It assumes call.result is non-null and that the
// record's dynamic type matches its operation number, because each case downcasts with static_cast
// and no type check.
Status DataStoreRemoteImplBase::ExecuteCall(DataStoreRemote_AsyncCallParameters& call) {
  AsyncResult& r = *call.result;
  switch (call.operation) {
// Each case downcasts to the record type whose kOperation equals the number, then forwards the
// stored fields and the result to the virtual body. For WriteItem the buffer is passed by
// reference, so the body may change or consume the record's data.
#define ZEPH_CASE(Name, ...)                                                          \
  case DataStoreRemote_AsyncCallParameters_##Name::kOperation: {                     \
    auto& c = static_cast<DataStoreRemote_AsyncCallParameters_##Name&>(call);        \
    return Name##Sync(__VA_ARGS__);                                                   \
  }
    ZEPH_CASE(ListSubContainersAndItemCount, c.folder, r)
    ZEPH_CASE(ListSubItems, c.folder, c.first, c.count, c.order, r)
    ZEPH_CASE(CreateContainer, c.parent, c.newFolder, r)
    ZEPH_CASE(DeleteContainer, c.folder, r)
    ZEPH_CASE(RenameContainer, c.folder, c.newName, r)
    ZEPH_CASE(MoveContainer, c.folder, c.sourceParent, c.targetParent, c.option, r)
    ZEPH_CASE(CreateItem, c.parent, c.file, c.option, r)
    ZEPH_CASE(OpenItem, c.file, c.mode, r)
    ZEPH_CASE(DeleteItem, c.file, r)
    ZEPH_CASE(RenameItem, c.file, c.newName, r)
    ZEPH_CASE(MoveItem, c.file, c.sourceParent, c.targetParent, c.option, r)
    ZEPH_CASE(CompleteItem, c.file, c.option, r)
    ZEPH_CASE(ReadItem, c.file, c.offset, c.length, r)
    ZEPH_CASE(WriteItem, c.file, c.data, c.offset, c.length, r)
#undef ZEPH_CASE
    default:
      // Any operation number without a case, including one the record types do not define, ends
      // here without calling a body.
      return kNotImplemented;
  }
}

// The default bodies leave the result untouched and return kNotImplemented. A derived store
// overrides only the operations it supports.
Status DataStoreRemoteImplBase::ListSubContainersAndItemCountSync(const ContainerInfo&,
                                                                  AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::ListSubItemsSync(const ContainerInfo&, std::int32_t,
                                                 std::int32_t, ItemSortOrder, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::CreateContainerSync(const ContainerInfo&, const ContainerInfo&,
                                                    AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::DeleteContainerSync(const ContainerInfo&, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::RenameContainerSync(const ContainerInfo&, const std::string&,
                                                    AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::MoveContainerSync(const ContainerInfo&, const ContainerInfo&,
                                                  const ContainerInfo&, std::int32_t,
                                                  AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::CreateItemSync(const ContainerInfo&, const ItemInfo&,
                                               std::int32_t, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::OpenItemSync(const ItemInfo&, std::int32_t, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::DeleteItemSync(const ItemInfo&, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::RenameItemSync(const ItemInfo&, const std::string&,
                                               AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::MoveItemSync(const ItemInfo&, const ContainerInfo&,
                                             const ContainerInfo&, std::int32_t, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::CompleteItemSync(const ItemInfo&, std::int32_t, AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::ReadItemSync(const ItemInfo&, std::int64_t, std::int32_t,
                                             AsyncResult&) {
  return kNotImplemented;
}
Status DataStoreRemoteImplBase::WriteItemSync(const ItemInfo&, Buffer&, std::int64_t,
                                              std::int32_t, AsyncResult&) {
  return kNotImplemented;
}

}  // namespace zeph
