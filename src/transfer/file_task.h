// FileTask: moves one file from the family's source store to its destination store — the
// local disk to the service for Upload and Backup families, the service to the local disk
// for Download families — through the data-store interface only.
//
// The bytes travel in blocks of 32768; 32 consecutive blocks form a group. Each group goes
// through one stream of the remote side and is verified when its stream closes: the
// service's MD5 of the group is compared (without regard to case) with the local one, and a
// group that differs is sent again from its first block. Progress is kept per block in
// `pendingBlocks` and stored with the task after every block, so a restarted task resumes at
// the first group that still has a block to do (from the start of that group).
//
// Steps: 0 Open (probe the source) -> 1 Create (the destination file; the service names the
// file-transfer host, and the family's remote store moves there) -> 2 Created (kept on disk
// until the first block) -> 4 Transfer (the groups) -> 3 Complete (commit) -> record deleted.
//
// Encryption: when the family has a password, an upload is enciphered block by block into
// the encrypted-file format (20 bytes longer, name + ".lock"); a file already named ".lock"
// travels unchanged. Downloads always move the bytes as stored (decrypting is a separate
// local command).
//
// Reports go to the TaskHost (Started, Progress with the bytes of each block, Finished,
// ProgressRollback with the bytes of blocks sent again, Error with the status and the file's
// name); the action returned for an Error is obeyed as task_host.h says. A name conflict at
// the destination is reported as Error 0x80070050 for the host to decide on; the family's
// overwritePolicy then says whether the next create overwrites.
//
// Safety: a transfer host named by the service is refused with kInsecureTransferHost when
// it is not HTTPS while the API host is (the session cookies would travel in the clear).
//
// Threads: Execute / Cancel / Finish run on the family's executor thread; store results
// complete on the stores' threads and only signal their events. Record() and SourceBytes()
// follow task.h. The open-stream map has its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/object_info.h"
#include "transfer/task.h"

namespace zeph {

class CryptoAPI;
class TaskHost;

// The service named an http:// transfer host for an https:// session.
constexpr Status kInsecureTransferHost = static_cast<Status>(0x804F0020u);
// What a task reports after ten block failures in a row (the family then stops).
constexpr Status kTooManyBlockFailures = kFileNotFound;

class FileTask : public Task {
 public:
  static constexpr std::uint32_t kBlockSize = 32768;
  static constexpr std::uint32_t kBlocksPerGroup = 32;
  static constexpr std::uint32_t kEncryptionHeaderBytes = 20;
  // At most this many block reads and writes in flight together.
  static constexpr std::size_t kMaxInFlight = 5;

  // Timing of the task; tests shorten it.
  struct Timing {
    std::chrono::milliseconds groupThrottle{5000};  // between group starts, previous still open
    std::chrono::milliseconds retryWait{200};
    std::chrono::milliseconds openRetryWait{1000};
    std::chrono::milliseconds completionWait{10000};
  };

  // Steps.
  static constexpr std::int32_t kStepOpen = 0;
  static constexpr std::int32_t kStepCreate = 1;
  static constexpr std::int32_t kStepCreated = 2;
  static constexpr std::int32_t kStepComplete = 3;
  static constexpr std::int32_t kStepTransfer = 4;

  // A new task for `sourceFile` going into `destinationFolder`. With a family password the
  // encryption mark rules apply: `sourceFile` (the caller's record) gets ".lock" appended to
  // its name when the task will encipher it, or mark 2 when it already is a ".lock" file.
  FileTask(std::int32_t id, TaskFamily* family, TaskHost& host, ItemInfo& sourceFile,
           const ContainerInfo& destinationFolder);
  // A task from its stored record (step, block bitmap, destination file and token).
  static std::unique_ptr<FileTask> Restore(TaskFamily* family, TaskHost& host,
                                           const TaskRecord& record);
  ~FileTask() override;

  std::int32_t Execute(Event& stopEvent) override;
  std::int32_t Cancel(Event& stopEvent) override;
  std::int32_t Finish(Event& stopEvent) override;
  TaskRecord Record() const override;
  // The bytes that travel: the encrypted form's size when the task enciphers.
  std::int64_t SourceBytes() const override { return TransferSize(); }

  std::int32_t step() const { return step_; }
  const ItemInfo& sourceFile() const { return sourceFile_; }
  const ContainerInfo& destinationFolder() const { return destinationFolder_; }
  const ItemInfo& destinationFile() const { return destinationFile_; }
  const std::vector<bool>& pendingBlocks() const { return pendingBlocks_; }
  std::uint32_t headerBytes() const { return headerBytes_; }
  void setTiming(const Timing& timing) { timing_ = timing; }

  // Block arithmetic over the bytes that travel (the encrypted form when enciphering).
  std::int64_t TransferSize() const;
  std::uint32_t BlockCount() const;
  std::uint32_t GroupCount() const;
  std::int32_t BlockLength(std::uint32_t block) const;
  std::int64_t GroupOffset(std::uint32_t group) const;
  std::int64_t GroupLength(std::uint32_t group) const;

 private:
  struct Flight;  // one block read or write in flight

  bool IsDownload() const;
  bool Enciphers() const;
  DataStore& RemoteStore() const;  // the store that holds the streams
  ItemInfo& StreamItem();
  std::string Token() const;

  // Steps; each returns kOk or the failing status.
  Status OpenSource(Event& stop, bool* detach);
  Status CreateDestination(Event& stop);
  Status CompleteDestination(Event& stop);
  // The stream transfer: -1 when every block is done (go on with step 3), else the value
  // Execute returns.
  std::int32_t Transfer(Event& stop);
  // Moves the family's remote store to `host` (the store named for this file).
  Status MoveToTransferHost(const std::string& host, bool source);

  // Acts on the action of a reported error. Returns -1 to try again, else Execute's value.
  std::int32_t OnError(Status code, Event& stop, std::chrono::milliseconds wait);
  TaskAction Report(TaskEvent event, std::int64_t value = 0);
  void Save();
  void Delete();

  // --- stream transfer helpers (file_task_transfer.cpp)
  void RestartPartialGroups(Event& stop);
  void RestartGroup(std::uint32_t group);
  bool GroupHasPending(std::uint32_t group) const;
  bool AnyPending() const;
  // Closes the group's stream when one is open; with `check`, verifies the group (restarting
  // it when the MD5 differs). kOk, or the failure of the close / the local read-back.
  Status CloseGroup(std::uint32_t group, bool check, Event& stop);
  Status LocalGroupMd5(std::uint32_t group, Event& stop, std::string* hex);
  // Picks the next block that may start now; false when none.
  bool NextBlock(const std::vector<Flight>& flights, std::uint32_t* block);
  Status StartRead(std::uint32_t block, const std::string& streamId, RefPtr<AsyncResult>* r);
  Status StartWrite(std::uint32_t block, const std::string& streamId, Buffer data,
                    RefPtr<AsyncResult>* r);
  Status Encipher(std::uint32_t block, Buffer* data);
  // A failed block or close: waits, closes and restarts the group; false when the task must
  // return (stop event, or too many failures in a row).
  bool OnBlockFailure(std::uint32_t group, Event& stop);
  std::string StreamOf(std::uint32_t group);

  TaskHost& host_;
  ItemInfo sourceFile_;
  ContainerInfo destinationFolder_;
  ItemInfo destinationFile_;
  std::int32_t step_ = kStepOpen;
  std::vector<bool> groupsToCheck_;
  std::vector<bool> pendingBlocks_;  // true = still to transfer
  std::chrono::steady_clock::time_point lastGroupStartTick_;
  bool groupThrottle_ = false;
  std::uint32_t blockSize_ = kBlockSize;
  std::uint32_t headerBytes_ = 0;
  std::unique_ptr<CryptoAPI> cipher_;
  // With a password: the enciphered bytes of each group in transfer, for its MD5.
  std::map<std::uint32_t, Buffer> groupBytes_;
  bool deleted_ = false;  // the record is gone: never save it again
  // A Download restored past its open step has not learned this run which host serves the
  // file; it opens the source again (keeping its blocks) before moving any.
  bool reopen_ = false;
  Timing timing_;

  std::mutex streamsLock_;
  std::map<std::uint32_t, std::string> streams_;  // guarded by streamsLock_
};

}  // namespace zeph
