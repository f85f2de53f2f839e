// IDataStoreRemote: the one asynchronous interface through which every space (the remote
// spaces and the local disk) is reached, and the result tuples of its operations.
//
// Calling convention: an operation marked "-> AR" takes as last argument an out-pointer that
// receives a new reference to a Pending AsyncResult, and returns the status of *starting* the
// call. A negative return means nothing was started and *result is left empty; a store that
// does not support an operation returns kNotImplemented (0x80004001) and hands out nothing.
// The result later completes with a std::tuple whose first element is the operation's
// status (the aliases below name each operation's tuple). Objects and vectors in a tuple
// belong to whoever reads the result; held through shared_ptr so that std::any can carry
// them, the reader moves what it keeps out of them.
//
// Arguments are copied by the store before the call returns; the caller may drop them at
// once. Buffers marked "handed over" are moved into the store.
//
// Threads: operations may be started from any thread; results complete on the store's own
// threads (a thread pool for the local store, the HTTP threads for the remote ones).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/async_result.h"
#include "core/container.h"
#include "core/item_sort_order.h"
#include "core/object_info.h"
#include "platform/status.h"

namespace zeph {

using Buffer = std::vector<std::uint8_t>;
using ContainerList = std::vector<std::unique_ptr<Container>>;
using ItemList = std::vector<std::unique_ptr<Item>>;
using BuddyList = std::vector<std::unique_ptr<BuddyInfo>>;
using BuddyExList = std::vector<std::unique_ptr<BuddyInfoEx>>;
using ContainerCodeList = std::vector<ContainerCode>;

// Result tuples (status first).
using StatusTuple = std::tuple<Status>;
using ListSubContainersTuple = std::tuple<Status, std::shared_ptr<ContainerList>, std::int32_t>;
using ListSubItemsTuple = std::tuple<Status, std::shared_ptr<ItemList>>;
using CreateContainerTuple = std::tuple<Status, std::shared_ptr<Container>>;
using CreateItemTuple = std::tuple<Status, std::shared_ptr<Item>>;
// The open handle or transfer context, and a text (the remote store's transfer host).
using OpenItemTuple = std::tuple<Status, std::any, std::string>;
using ReadItemTuple = std::tuple<Status, std::shared_ptr<Buffer>>;
using BuddyListTuple = std::tuple<Status, std::uint64_t, std::shared_ptr<BuddyList>>;
using SharedBuddyTuple = std::tuple<Status, std::uint64_t, std::shared_ptr<BuddyExList>>;
using AccessCodesTuple = std::tuple<Status, std::shared_ptr<ContainerCodeList>>;
// A link (CreateLink, CreateLinkWithPassword) or a checksum (Md5Sum).
using TextTuple = std::tuple<Status, std::string>;
// GetLinkDetail: url, dist, used, overtime, linkpwd.
using LinkDetailTuple =
    std::tuple<Status, std::string, std::int32_t, std::int32_t, std::string, std::string>;
// CreateAccessCode: id, expiretime, code, ownerid, uploadHref, link.
using AccessCodeTuple = std::tuple<Status, std::string, std::string, std::string, std::string,
                                   std::string, std::string>;
// OpenStream: stream id, next chunk sequence.
using OpenStreamTuple = std::tuple<Status, std::string, std::int32_t>;
// CloseStream: stream id, the stream's MD5.
using CloseStreamTuple = std::tuple<Status, std::string, std::string>;
// ReadChunk: the chunk.
using ReadChunkTuple = std::tuple<Status, std::shared_ptr<Buffer>>;

// OpenItem modes.
constexpr std::int32_t kOpenRead = 0;
constexpr std::int32_t kOpenWrite = 1;
// OpenStream directions: 1 opens a "read" stream (download), anything else a "write" one.
constexpr std::int32_t kStreamDownload = 1;
constexpr std::int32_t kStreamUpload = 0;

// The fields of one finished transfer, for TransferLog.
struct TransferLogRecord {
  std::int32_t retryCount = 0;
  std::string fileName;
  std::int64_t totalBytes = 0;
  std::uint64_t parentId = 0;
  std::uint64_t fileId = 0;
  std::int64_t elapsed = 0;  // 100-ns units
  std::string token;
  std::string dir;
};

using AsyncResultOut = RefPtr<AsyncResult>*;

class IDataStoreRemote {
 public:
  virtual ~IDataStoreRemote() = default;

  // Fills the root container of the store (name, path, kind, privilege, id, icons).
  virtual Status InitializeRoot(Container& root) = 0;
  // Cancels `result` when it is Pending (state Cancelled, status 0x80004004, event set).
  virtual Status Cancel(AsyncResult* result) = 0;

  virtual Status ListSubContainersAndItemCount(const ContainerInfo& folder,
                                               AsyncResultOut result) = 0;
  virtual Status ListSubItems(const ContainerInfo& folder, std::int32_t first,
                              std::int32_t count, ItemSortOrder order,
                              AsyncResultOut result) = 0;
  virtual Status CreateContainer(const ContainerInfo& parent, const ContainerInfo& newFolder,
                                 AsyncResultOut result) = 0;
  virtual Status DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) = 0;
  virtual Status RenameContainer(const ContainerInfo& folder, const std::string& newName,
                                 AsyncResultOut result) = 0;
  virtual Status MoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                               const ContainerInfo& targetParent, std::int32_t option,
                               AsyncResultOut result) = 0;
  // The folder's `privilege` is the privilege given to the colleagues.
  virtual Status ShareContainer(const ContainerInfo& folder,
                                const std::vector<std::uint64_t>& buddyIds,
                                AsyncResultOut result) = 0;
  virtual Status GetBuddyList(std::int32_t page, std::int32_t count, AsyncResultOut result) = 0;
  virtual Status ListSharedBuddy(const ContainerInfo& folder, std::int32_t page,
                                 std::int32_t count, AsyncResultOut result) = 0;
  virtual Status EditPrivileges(const ContainerInfo& folder,
                                const std::vector<std::uint64_t>& buddyIds,
                                AsyncResultOut result) = 0;
  virtual Status UnShareContainer(const ContainerInfo& folder,
                                  const std::vector<std::uint64_t>& buddyIds,
                                  AsyncResultOut result) = 0;
  // Synchronous: a text of the signed-in account.
  virtual Status GetAccountLabel(std::string* label) = 0;
  virtual Status DelShareContainer(const ContainerInfo& folder, AsyncResultOut result) = 0;
  virtual Status CreateLinkWithPassword(const ItemInfo& file, std::int32_t number,
                                        const std::string& password,
                                        AsyncResultOut result) = 0;
  virtual Status CreateLink(const ItemInfo& file, std::int32_t number,
                            const std::string& expiryDate, AsyncResultOut result) = 0;
  virtual Status DeleteLink(const ItemInfo& file, AsyncResultOut result) = 0;
  virtual Status ChangeLink(const ItemInfo& file, std::int32_t number,
                            const std::string& expiryDate, const std::string& password,
                            AsyncResultOut result) = 0;
  virtual Status GetLinkDetail(const ItemInfo& file, AsyncResultOut result) = 0;
  virtual Status SendLinkByMail(const std::string& id, const std::string& address,
                                const std::string& content, AsyncResultOut result) = 0;
  virtual Status SendLink(const std::string& address, const std::string& link,
                          const std::string& fileName, AsyncResultOut result) = 0;
  virtual Status DeleteItem(const ItemInfo& file, AsyncResultOut result) = 0;
  virtual Status RenameItem(const ItemInfo& file, const std::string& newName,
                            AsyncResultOut result) = 0;
  virtual Status MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                          const ContainerInfo& targetParent, std::int32_t overwrite,
                          AsyncResultOut result) = 0;
  virtual Status CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                          const ContainerInfo& targetParent, std::int32_t overwrite,
                          AsyncResultOut result) = 0;
  virtual Status CreateItem(const ContainerInfo& parent, const ItemInfo& file,
                            std::int32_t overwrite, AsyncResultOut result) = 0;
  virtual Status OpenItem(const ItemInfo& file, std::int32_t mode, AsyncResultOut result) = 0;
  virtual Status ReadItem(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                          AsyncResultOut result) = 0;
  // `data` is handed over.
  virtual Status WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset,
                           std::int32_t length, AsyncResultOut result) = 0;
  virtual Status CompleteItem(const ItemInfo& file, std::int32_t overwrite,
                              AsyncResultOut result) = 0;
  virtual Status ListAccessCodes(const ContainerInfo& folder, AsyncResultOut result) = 0;
  virtual Status CreateAccessCode(const ContainerInfo& folder, AsyncResultOut result) = 0;
  // `codeIds`: the code ids as one text, as the service takes them.
  virtual Status DeleteAccessCodes(const std::string& codeIds, AsyncResultOut result) = 0;
  virtual Status EditAccessCode(const std::string& codeId, const std::string& expiration,
                                AsyncResultOut result) = 0;
  virtual Status SendAccessCode(const std::string& code, const std::string& address,
                                const std::string& content, const std::string& codeId,
                                AsyncResultOut result) = 0;
  virtual Status TransferLog(const TransferLogRecord& record, AsyncResultOut result) = 0;
  virtual Status Md5Sum(const ItemInfo& file, AsyncResultOut result) = 0;
  // `length` bytes from `offset`; `token` is the transfer token.
  virtual Status OpenStream(const ItemInfo& file, std::int32_t direction, std::int64_t offset,
                            std::int64_t length, const std::string& token,
                            std::int32_t chunkSize, AsyncResultOut result) = 0;
  virtual Status CloseStream(const ItemInfo& file, const std::string& streamId,
                             AsyncResultOut result) = 0;
  virtual Status ReadChunk(const ItemInfo& file, const std::string& streamId,
                           std::int64_t offset, std::int32_t length, std::int32_t sequence,
                           AsyncResultOut result) = 0;
  // `data` is handed over.
  virtual Status WriteChunk(const ItemInfo& file, const std::string& streamId, Buffer data,
                            std::int64_t offset, std::int32_t length, std::int32_t sequence,
                            AsyncResultOut result) = 0;
};

}  // namespace zeph
