// DataStoreRemoteNullImplBase: an IDataStoreRemote that supports nothing: every operation
// returns kNotImplemented (0x80004001) and hands out no result, except Cancel (which cancels
// a Pending result) and InitializeRoot (which leaves the root as it is).
//
// DataStoreRemoteImplBase: the base of a store that runs its operations on worker threads.
// Its 14 numbered operations (ListSubContainersAndItemCount ... WriteItem, numbers 0-13,
// see data_store_remote_async_call_parameters.h) each copy their arguments into a queued-call
// record and hand it to a thread pool; the worker runs the store's synchronous body for the
// operation (the *Sync members below), which sets the result's value, then completes the
// result with the body's status.
//
// Shutdown: a derived store must call ShutdownQueuedCalls() first thing in its destructor.
// From then on records that have not started complete with kAborted (0x80004004) without
// touching the store, and the call waits for bodies already running to return. It must not
// be called from one of the store's own bodies. Records dropped by the pool unrun cancel
// their result, so a waiting caller never hangs.
//
// Threads: the numbered operations may be started from any thread; the bodies run
// concurrently on the pool and must guard any state they share.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/data_store_remote.h"

namespace zeph {

class ThreadPool;
class DataStoreRemote_AsyncCallParameters;

class DataStoreRemoteNullImplBase : public IDataStoreRemote {
 public:
  Status InitializeRoot(Container& root) override;
  Status Cancel(AsyncResult* result) override;
  Status ListSubContainersAndItemCount(const ContainerInfo&, AsyncResultOut) override;
  Status ListSubItems(const ContainerInfo&, std::int32_t, std::int32_t, ItemSortOrder,
                      AsyncResultOut) override;
  Status CreateContainer(const ContainerInfo&, const ContainerInfo&, AsyncResultOut) override;
  Status DeleteContainer(const ContainerInfo&, AsyncResultOut) override;
  Status RenameContainer(const ContainerInfo&, const std::string&, AsyncResultOut) override;
  Status MoveContainer(const ContainerInfo&, const ContainerInfo&, const ContainerInfo&,
                       std::int32_t, AsyncResultOut) override;
  Status ShareContainer(const ContainerInfo&, const std::vector<std::uint64_t>&,
                        AsyncResultOut) override;
  Status GetBuddyList(std::int32_t, std::int32_t, AsyncResultOut) override;
  Status ListSharedBuddy(const ContainerInfo&, std::int32_t, std::int32_t,
                         AsyncResultOut) override;
  Status EditPrivileges(const ContainerInfo&, const std::vector<std::uint64_t>&,
                        AsyncResultOut) override;
  Status UnShareContainer(const ContainerInfo&, const std::vector<std::uint64_t>&,
                          AsyncResultOut) override;
  Status GetAccountLabel(std::string*) override;
  Status DelShareContainer(const ContainerInfo&, AsyncResultOut) override;
  Status CreateLinkWithPassword(const ItemInfo&, std::int32_t, const std::string&,
                                AsyncResultOut) override;
  Status CreateLink(const ItemInfo&, std::int32_t, const std::string&, AsyncResultOut) override;
  Status DeleteLink(const ItemInfo&, AsyncResultOut) override;
  Status ChangeLink(const ItemInfo&, std::int32_t, const std::string&, const std::string&,
                    AsyncResultOut) override;
  Status GetLinkDetail(const ItemInfo&, AsyncResultOut) override;
  Status SendLinkByMail(const std::string&, const std::string&, const std::string&,
                        AsyncResultOut) override;
  Status SendLink(const std::string&, const std::string&, const std::string&,
                  AsyncResultOut) override;
  Status DeleteItem(const ItemInfo&, AsyncResultOut) override;
  Status RenameItem(const ItemInfo&, const std::string&, AsyncResultOut) override;
  Status MoveItem(const ItemInfo&, const ContainerInfo&, const ContainerInfo&, std::int32_t,
                  AsyncResultOut) override;
  Status CopyItem(const ItemInfo&, const ContainerInfo&, const ContainerInfo&, std::int32_t,
                  AsyncResultOut) override;
  Status CreateItem(const ContainerInfo&, const ItemInfo&, std::int32_t, AsyncResultOut) override;
  Status OpenItem(const ItemInfo&, std::int32_t, AsyncResultOut) override;
  Status ReadItem(const ItemInfo&, std::int64_t, std::int32_t, AsyncResultOut) override;
  Status WriteItem(const ItemInfo&, Buffer, std::int64_t, std::int32_t, AsyncResultOut) override;
  Status CompleteItem(const ItemInfo&, std::int32_t, AsyncResultOut) override;
  Status ListAccessCodes(const ContainerInfo&, AsyncResultOut) override;
  Status CreateAccessCode(const ContainerInfo&, AsyncResultOut) override;
  Status DeleteAccessCodes(const std::string&, AsyncResultOut) override;
  Status EditAccessCode(const std::string&, const std::string&, AsyncResultOut) override;
  Status SendAccessCode(const std::string&, const std::string&, const std::string&,
                        const std::string&, AsyncResultOut) override;
  Status TransferLog(const TransferLogRecord&, AsyncResultOut) override;
  Status Md5Sum(const ItemInfo&, AsyncResultOut) override;
  Status OpenStream(const ItemInfo&, std::int32_t, std::int64_t, std::int64_t,
                    const std::string&, std::int32_t, AsyncResultOut) override;
  Status CloseStream(const ItemInfo&, const std::string&, AsyncResultOut) override;
  Status ReadChunk(const ItemInfo&, const std::string&, std::int64_t, std::int32_t, std::int32_t,
                   AsyncResultOut) override;
  Status WriteChunk(const ItemInfo&, const std::string&, Buffer, std::int64_t, std::int32_t,
                    std::int32_t, AsyncResultOut) override;
};

// Lets queued records know whether their store still accepts work, and lets the store wait
// for the bodies that run. Shared by the store and every record it queued.
class CallGate {
 public:
  // False once closed: the caller must not touch the store.
  bool Enter();
  void Leave();
  // Refuses further entries and waits until no body runs.
  void CloseAndWait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
  int running_ = 0;      // guarded by mu_
};

class DataStoreRemoteImplBase : public DataStoreRemoteNullImplBase {
 public:
  // `pool`: where the calls run; null means ThreadPool::Default(). Not owned; must outlive
  // the store.
  explicit DataStoreRemoteImplBase(ThreadPool* pool = nullptr);
  ~DataStoreRemoteImplBase() override;

  Status ListSubContainersAndItemCount(const ContainerInfo& folder,
                                       AsyncResultOut result) override;
  Status ListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                      ItemSortOrder order, AsyncResultOut result) override;
  Status CreateContainer(const ContainerInfo& parent, const ContainerInfo& newFolder,
                         AsyncResultOut result) override;
  Status DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) override;
  Status RenameContainer(const ContainerInfo& folder, const std::string& newName,
                         AsyncResultOut result) override;
  Status MoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                       const ContainerInfo& targetParent, std::int32_t option,
                       AsyncResultOut result) override;
  Status DeleteItem(const ItemInfo& file, AsyncResultOut result) override;
  Status RenameItem(const ItemInfo& file, const std::string& newName,
                    AsyncResultOut result) override;
  Status MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite,
                  AsyncResultOut result) override;
  Status CreateItem(const ContainerInfo& parent, const ItemInfo& file, std::int32_t overwrite,
                    AsyncResultOut result) override;
  Status OpenItem(const ItemInfo& file, std::int32_t mode, AsyncResultOut result) override;
  Status ReadItem(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                  AsyncResultOut result) override;
  Status WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset, std::int32_t length,
                   AsyncResultOut result) override;
  Status CompleteItem(const ItemInfo& file, std::int32_t overwrite,
                      AsyncResultOut result) override;

  // Runs the body for the record's operation number on the calling (worker) thread; a
  // number of 14 or more gives kNotImplemented. Called by the record.
  Status ExecuteCall(DataStoreRemote_AsyncCallParameters& call);

 protected:
  // See the shutdown contract above.
  void ShutdownQueuedCalls();

  // The synchronous bodies, one per operation number. Each sets the result's value (the
  // operation's tuple) and returns the status. Default: kNotImplemented.
  virtual Status ListSubContainersAndItemCountSync(const ContainerInfo& folder, AsyncResult& r);
  virtual Status ListSubItemsSync(const ContainerInfo& folder, std::int32_t first,
                                  std::int32_t count, ItemSortOrder order, AsyncResult& r);
  virtual Status CreateContainerSync(const ContainerInfo& parent, const ContainerInfo& newFolder,
                                     AsyncResult& r);
  virtual Status DeleteContainerSync(const ContainerInfo& folder, AsyncResult& r);
  virtual Status RenameContainerSync(const ContainerInfo& folder, const std::string& newName,
                                     AsyncResult& r);
  virtual Status MoveContainerSync(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                                   const ContainerInfo& targetParent, std::int32_t option,
                                   AsyncResult& r);
  virtual Status CreateItemSync(const ContainerInfo& parent, const ItemInfo& file,
                                std::int32_t overwrite, AsyncResult& r);
  virtual Status OpenItemSync(const ItemInfo& file, std::int32_t mode, AsyncResult& r);
  virtual Status DeleteItemSync(const ItemInfo& file, AsyncResult& r);
  virtual Status RenameItemSync(const ItemInfo& file, const std::string& newName, AsyncResult& r);
  virtual Status MoveItemSync(const ItemInfo& file, const ContainerInfo& sourceParent,
                              const ContainerInfo& targetParent, std::int32_t overwrite,
                              AsyncResult& r);
  virtual Status CompleteItemSync(const ItemInfo& file, std::int32_t overwrite, AsyncResult& r);
  virtual Status ReadItemSync(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                              AsyncResult& r);
  virtual Status WriteItemSync(const ItemInfo& file, Buffer& data, std::int64_t offset,
                               std::int32_t length, AsyncResult& r);

 private:
  // Hands the record to the pool and a reference to its result to the caller.
  Status Queue(std::unique_ptr<DataStoreRemote_AsyncCallParameters> call, AsyncResultOut out);

  ThreadPool* pool_;
  std::shared_ptr<CallGate> gate_;
};

}  // namespace zeph
