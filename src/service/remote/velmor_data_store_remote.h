// VelmorDataStoreRemote: the remote store of the service's web API. Every asynchronous
// operation of IDataStoreRemote becomes one HTTP request whose answer completes the
// operation's AsyncResult with the tuple of data_store_remote.h.
//
// Session: a store owns two HttpRequestors, one for the API host (every JSON request) and
// one for the file-transfer host (block and stream data, checksums), both carrying the same
// AUTH_PRO and PHPSESSID cookies. It is built in one of three forms:
//   1. from explicit session values (after a login, and for the upload space);
//   2. as a copy of another store: same bases, the cookies of its API requestor, same root
//      label, same sub-account flag (every proxy);
//   3. as such a copy with another file base (a transfer whose file lives on another host).
// Requestor set-up failures are kept (initStatus()); requests of such a store then fail
// to start with that status.
//
// Frame of an operation: build the path (and the form body), create a Pending AsyncResult
// and a RemoteCall holding one reference to it, send; when sending fails nothing is handed
// out and the failure is returned, else the result goes to the caller and 0 is returned.
// The answer handler (HandleAnswer) runs on the HTTP I/O thread, completes the result once
// and never blocks: a transport failure completes it with the transport status; otherwise
// the kind decides (the folder, transfer and sharing families each have a hook), and every
// result completed as Failed is logged at warning level with the kind's name and the answer
// body. Request bodies are never logged (some carry passwords).
//
// Where the operations live:
//   velmor_data_store_remote.cpp   construction, slots 1, 2, 14, 37 (TransferLog), the frame
//                                  and the answer handler
//   velmor_folder_operations.cpp   slots 3-8, 23-26 (kinds 0, 1, 7, 8, 9, 10, 11-14)
//   velmor_transfer_operations.cpp slots 27-31, 38 (kinds 2-6, 32): create, open, blocks,
//                                  commit, checksum
//   velmor_stream_operations.cpp   slots 39-42 (kinds 33-36): the stream protocol
//   velmor_sharing_operations.cpp  slots 9-13, 15-22, 32-36 (kinds 15-30), and the upload
//                                  space's CreateItem / CompleteItem
//
// Threads: operations may be started from any thread. The fields are written only at
// construction; AsyncResults are the only objects shared with the completing thread.
//
// Lifetime: the destructor shuts both requestors down first: every request in flight
// completes its result with the cancellation status and no answer handler runs after it.
// A store must outlive the proxies that forward to it.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data_store_remote_impl_base.h"
#include "service/http/http_requestor.h"
#include "service/remote/remote_call.h"

namespace zeph {

struct JsonResponse;

// The icon index the remote roots take: the user interface's small icon of a network folder.
constexpr std::int32_t kNetworkFolderIconIndex = 0;

// Statuses of the block and stream transfer operations.
constexpr Status kNoParentFolder = static_cast<Status>(0x800707D3u);  // also answer -7
constexpr Status kEmptyUpload = static_cast<Status>(0x80070BCCu);
constexpr Status kShortBlock = static_cast<Status>(0x80071F43u);      // fewer bytes came back
constexpr Status kCommitFailed = static_cast<Status>(0x80071B5Au);
// Stream protocol codes 4000-4005 give kStreamStatusBase + 0..5, code 5000 gives + 6; any
// other code, or none, gives kFileNotFound.
constexpr Status kStreamStatusBase = static_cast<Status>(0x804F0010u);

// Form 1 of the construction: the values of a signed-in session.
struct VelmorSessionValues {
  std::string apiBase;        // e.g. "https://www.velmordata.example"
  std::string fileBase;       // the file-transfer host's base
  std::string authCookie;     // AUTH_PRO
  std::string sessionCookie;  // PHPSESSID
  std::string rootLabel;      // the root's display name (base store and upload space)
  // The login answer's "issubaccount": new folders below an upload-only folder are then
  // made with "/directory/uploaddir".
  bool subAccount = false;
  HttpRequestorOptions options;  // CA file, time-outs
};

class VelmorDataStoreRemote : public DataStoreRemoteNullImplBase {
 public:
  explicit VelmorDataStoreRemote(VelmorSessionValues values);
  // Form 2.
  explicit VelmorDataStoreRemote(const VelmorDataStoreRemote& other);
  // Form 3.
  VelmorDataStoreRemote(const VelmorDataStoreRemote& other, const std::string& fileBase);
  VelmorDataStoreRemote& operator=(const VelmorDataStoreRemote&) = delete;
  ~VelmorDataStoreRemote() override;

  // kOk when both requestors were set up.
  Status initStatus() const { return initStatus_; }
  // The session values in force (cookies as the API requestor holds them now).
  VelmorSessionValues sessionValues() const;
  const std::string& rootLabel() const { return values_.rootLabel; }
  bool subAccount() const { return values_.subAccount; }
  HttpRequestor& apiRequestor() { return *api_; }
  HttpRequestor& fileRequestor() { return *file_; }

  // --- slots 1-42
  Status InitializeRoot(Container& root) override;
  Status Cancel(AsyncResult* result) override;
  Status ListSubContainersAndItemCount(const ContainerInfo& folder, AsyncResultOut result) override;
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
  Status ShareContainer(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                        AsyncResultOut result) override;
  Status GetBuddyList(std::int32_t page, std::int32_t count, AsyncResultOut result) override;
  Status ListSharedBuddy(const ContainerInfo& folder, std::int32_t page, std::int32_t count,
                         AsyncResultOut result) override;
  Status EditPrivileges(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                        AsyncResultOut result) override;
  Status UnShareContainer(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                          AsyncResultOut result) override;
  // The auth cookie value of the API requestor.
  Status GetAccountLabel(std::string* label) override;
  Status DelShareContainer(const ContainerInfo& folder, AsyncResultOut result) override;
  Status CreateLinkWithPassword(const ItemInfo& file, std::int32_t number,
                                const std::string& password, AsyncResultOut result) override;
  Status CreateLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    AsyncResultOut result) override;
  Status DeleteLink(const ItemInfo& file, AsyncResultOut result) override;
  Status ChangeLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    const std::string& password, AsyncResultOut result) override;
  Status GetLinkDetail(const ItemInfo& file, AsyncResultOut result) override;
  Status SendLinkByMail(const std::string& id, const std::string& address,
                        const std::string& content, AsyncResultOut result) override;
  Status SendLink(const std::string& address, const std::string& link,
                  const std::string& fileName, AsyncResultOut result) override;
  Status DeleteItem(const ItemInfo& file, AsyncResultOut result) override;
  Status RenameItem(const ItemInfo& file, const std::string& newName,
                    AsyncResultOut result) override;
  Status MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite,
                  AsyncResultOut result) override;
  Status CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite,
                  AsyncResultOut result) override;
  Status CreateItem(const ContainerInfo& parent, const ItemInfo& file, std::int32_t overwrite,
                    AsyncResultOut result) override;
  Status OpenItem(const ItemInfo& file, std::int32_t mode, AsyncResultOut result) override;
  Status ReadItem(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                  AsyncResultOut result) override;
  Status WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset, std::int32_t length,
                   AsyncResultOut result) override;
  Status CompleteItem(const ItemInfo& file, std::int32_t overwrite, AsyncResultOut result) override;
  Status ListAccessCodes(const ContainerInfo& folder, AsyncResultOut result) override;
  Status CreateAccessCode(const ContainerInfo& folder, AsyncResultOut result) override;
  Status DeleteAccessCodes(const std::string& codeIds, AsyncResultOut result) override;
  Status EditAccessCode(const std::string& codeId, const std::string& expiration,
                        AsyncResultOut result) override;
  Status SendAccessCode(const std::string& code, const std::string& address,
                        const std::string& content, const std::string& codeId,
                        AsyncResultOut result) override;
  // Reports a finished transfer to "/errorlog.php"; the answer is not read.
  Status TransferLog(const TransferLogRecord& record, AsyncResultOut result) override;
  Status Md5Sum(const ItemInfo& file, AsyncResultOut result) override;
  Status OpenStream(const ItemInfo& file, std::int32_t direction, std::int64_t offset,
                    std::int64_t length, const std::string& token, std::int32_t chunkSize,
                    AsyncResultOut result) override;
  Status CloseStream(const ItemInfo& file, const std::string& streamId,
                     AsyncResultOut result) override;
  Status ReadChunk(const ItemInfo& file, const std::string& streamId, std::int64_t offset,
                   std::int32_t length, std::int32_t sequence, AsyncResultOut result) override;
  Status WriteChunk(const ItemInfo& file, const std::string& streamId, Buffer data,
                    std::int64_t offset, std::int32_t length, std::int32_t sequence,
                    AsyncResultOut result) override;

  // The transfer token kept in the item's versionId (empty when it holds no text).
  static std::string TransferToken(const ItemInfo& file);
  // The form body of a transfer log record (TAB-separated fields; exposed for tests).
  std::string TransferLogBody(const TransferLogRecord& record) const;

 protected:
  // --- the request forms. Each creates the Pending result and the RemoteCall (kind, the
  // concerned folder's or file's path, per-kind extra data) and sends; see the frame above.
  Status SendApiGet(HttpRequestType kind, std::string path, std::string callPath, std::any extra,
                    AsyncResultOut out);
  // Adds the form content type when `body` is non-empty.
  Status SendApiPost(HttpRequestType kind, std::string path, std::string body,
                     std::string callPath, std::any extra, AsyncResultOut out);
  // `maxBody`: stop reading once that many bytes came (0: no limit).
  Status SendFileGet(HttpRequestType kind, std::string path, std::string headers,
                     std::size_t maxBody, std::string callPath, std::any extra, AsyncResultOut out);
  Status SendFilePost(HttpRequestType kind, std::string path, std::string body,
                      std::string callPath, std::any extra, AsyncResultOut out);
  Status SendFileRaw(HttpRequestType kind, std::string path, std::string headers, std::string data,
                     std::string callPath, std::any extra, AsyncResultOut out);

  // --- answer handling (HTTP I/O thread; must not block).
  // The central handler: transport failures, the kinds without an envelope dispatch, the
  // family hooks, the generic success-only rule and the failure log line.
  void HandleAnswer(RemoteCall& call, Status transport, const HttpResponse& response);
  // Family hooks: each returns true when `call.kind` is one of its family's kinds and it has
  // completed the result (Succeeded or Failed), false to leave the kind to the generic rule.
  bool HandleFolderAnswer(RemoteCall& call, const HttpResponse& response);
  bool HandleTransferAnswer(RemoteCall& call, const HttpResponse& response);
  bool HandleSharingAnswer(RemoteCall& call, const HttpResponse& response);
  // Kinds 33-36 (velmor_stream_operations.cpp), called by HandleTransferAnswer.
  bool HandleStreamAnswer(RemoteCall& call, const HttpResponse& response);

  // --- create and commit, shared with the upload space (velmor_transfer_operations.cpp).
  // The values of a create-file form: the percent-encoded name, the size (plus the 20
  // header bytes for encryption mark 1), "over%5Fride" and the overwrite flag ("1"/"0"),
  // the modification time in seconds since 1970, and the sec flag ("1" for marks 1 and 2).
  struct CreateItemForm {
    std::string name, size, overrideKey, overwrite, seconds, sec;
  };
  static CreateItemForm CreateItemValues(const ItemInfo& file, std::int32_t overwrite);
  // Sends a create-file request (kind hrtCreateItem) as an API form POST of `body` to
  // `path`, after the checks no request is sent for: a parent without id gives 0x800707D3,
  // an empty file 0x80070BCC. The answer makes the new Item (parent path + name, the id,
  // the TOKEN cookie as versionId, transferHost).
  Status SendCreateItem(std::string path, std::string body, const ContainerInfo& parent,
                        const ItemInfo& file, AsyncResultOut result);
  // The requested length (an int32 in call.extra) of a block or chunk answer, copied into a
  // new buffer; a shorter body is logged under `tag`, completes the result with kShortBlock
  // and gives null.
  static std::shared_ptr<Buffer> TakeBlock(RemoteCall& call, const HttpResponse& response,
                                           const char* tag);

  // Completes `call` from a refused or unreadable envelope (MapRefusedState, message set).
  static void CompleteRefused(RemoteCall& call, const JsonResponse& envelope);
  // The generic rule of the operations without data: accepted -> StatusTuple{0}, else
  // CompleteRefused. Parses the body itself.
  static void CompleteSuccessOnly(RemoteCall& call, const HttpResponse& response);
  // Completes with `tuple` and status 0 (Succeeded).
  template <class Tuple>
  static void CompleteOk(RemoteCall& call, Tuple tuple) {
    call.result->CompleteWith(std::any(std::move(tuple)), kOk);
  }

 private:
  Status Send(HttpRequestor& requestor, HttpRequest request, HttpRequestType kind,
              std::string callPath, std::any extra, AsyncResultOut out);
  void Initialize();

  VelmorSessionValues values_;  // cookies here are the construction values
  std::unique_ptr<HttpRequestor> api_;
  std::unique_ptr<HttpRequestor> file_;
  Status initStatus_ = kOk;
};

}  // namespace zeph
