/*
 * Moves one file between the family's source and destination stores in steps, saving the task
 * record to the host's task store as it advances and deleting it once the file is committed,
 * skipped or cancelled. Execute loops over step_, calling OpenSource, CreateDestination, Transfer
 * and CompleteDestination, and passes each failed status to OnError, where the host's action
 * decides whether to stop, skip, or wait and retry. Restore rebuilds a task from its record and
 * flags downloads that must reopen their source first. The block and group arithmetic all runs on
 * TransferSize, which counts the encryption header when the task enciphers.
 */
#include "transfer/file_task.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/log_mgr.h"
#include "security/crypto_api.h"
#include "service/remote/velmor_data_store_remote.h"
#include "service/remote/velmor_data_store_upload_disk.h"
#include "transfer/store_call.h"
#include "transfer/task_family.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"

namespace zeph {

namespace {

constexpr const char* kTag = "FileTask";
constexpr const char* kLockExtension = ".lock";

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case-insensitive: "a.LOCK" matches, and so does a name that is exactly ".lock". The size check
// keeps substr from running on names shorter than the extension.
bool HasLockExtension(const std::string& name) {
  const std::string ext = kLockExtension;
  return name.size() >= ext.size() && Lower(name.substr(name.size() - ext.size())) == ext;
}

std::string SchemeOf(const std::string& url) {
  auto at = url.find("://");
  return at == std::string::npos ? std::string() : Lower(url.substr(0, at));
}

// Takes the overwrite policy's decision for one file: 1 to overwrite. OverwriteOnce is used
// up (back to Ask).
std::int32_t TakeOverwriteFlag(TaskFamily& family) {
  // The compare-exchange lets only one of several tasks racing on the same family take
  // OverwriteOnce. The others see Ask and get 0 unless the policy is OverwriteAll.
  OverwritePolicy once = OverwritePolicy::kOverwriteOnce;
  if (family.overwritePolicy.compare_exchange_strong(once, OverwritePolicy::kAsk)) return 1;
  return family.overwritePolicy.load() == OverwritePolicy::kOverwriteAll ? 1 : 0;
}

}  // namespace

FileTask::FileTask(std::int32_t id, TaskFamily* family, TaskHost& host, ItemInfo& sourceFile,
                   const ContainerInfo& destinationFolder)
    : Task(TaskKind::kFileTask, id, family),
      host_(host),
      sourceFile_(sourceFile),
      destinationFolder_(destinationFolder) {
  const bool password = family && family->HasPassword();
  // The header size depends only on the password. Enciphers() further requires an upload of a file
  // not already encrypted.
  headerBytes_ = password ? kEncryptionHeaderBytes : 0;
  // Encryption marks: a file the task enciphers is named ".lock" at the destination; a
  // ".lock" file is taken to be encrypted already and travels unchanged.
  const bool locked = HasLockExtension(sourceFile_.name);
  // Traces: with a password, "a.txt" becomes "a.txt.lock" (marked Encrypted) in both copies, while
  // "a.lock" keeps its name and both copies are marked AlreadyEncrypted. A file already marked
  // Encrypted gets ".lock" appended in both copies whether or not there is a password. If it is
  // already named ".lock", only the task's own copy is re-marked.
  if (sourceFile_.encryption != EncryptionMark::kEncrypted) {
    if (password) {
      sourceFile_.encryption = EncryptionMark::kEncrypted;
      if (!locked) {
        sourceFile_.name += kLockExtension;
        sourceFile.name += kLockExtension;
      } else {
        sourceFile.encryption = EncryptionMark::kAlreadyEncrypted;
        sourceFile_.encryption = EncryptionMark::kAlreadyEncrypted;
      }
    }
  } else if (!locked) {
    sourceFile_.name += kLockExtension;
    sourceFile.name += kLockExtension;
  } else {
    sourceFile_.encryption = EncryptionMark::kAlreadyEncrypted;
  }
}

std::unique_ptr<FileTask> FileTask::Restore(TaskFamily* family, TaskHost& host,
                                            const TaskRecord& record) {
  // The constructor's name and mark rules act on this local copy, so the stored record itself is
  // not modified.
  ItemInfo source = record.file.sourceFile;
  auto task = std::make_unique<FileTask>(record.taskId, family, host, source,
                                         record.file.destinationFolder);
  const FileTaskRecord& f = record.file;
  task->step_ = f.step;
  // A stored block size of 0 falls back to kBlockSize, which keeps BlockCount from dividing by
  // zero.
  task->blockSize_ = f.blockSize == 0 ? kBlockSize : f.blockSize;
  if (task->step_ >= kStepCreated) {
    // The stored destination carries path, id, size and token; the rest is the source's.
    ItemInfo dest = task->sourceFile_;
    dest.path = f.destinationFile.path;
    dest.name = f.destinationFile.name.empty() ? dest.name : f.destinationFile.name;
    dest.id = f.destinationFile.id;
    dest.versionId = f.destinationFile.versionId;
    dest.inState1 = 1;
    // Downloads read their token from the source file (see Token), so the destination's token is
    // reset to the integer placeholder.
    if (task->IsDownload()) dest.versionId = std::uint64_t{0};
    task->destinationFile_ = std::move(dest);
    task->pendingBlocks_ = f.pendingBlocks;
    // Only an unfinished download has to reopen; a finished one goes straight to the complete
    // step.
    task->reopen_ = task->IsDownload() && task->step_ != kStepComplete;
    // Example: 100000 bytes at 32768 per block is 4 blocks, so a stored bitmap of 3 entries sends
    // the task back to Open.
    if (task->pendingBlocks_.size() != task->BlockCount()) {
      // A bitmap that does not fit the file cannot say what is done: start the file over.
      LogWarn(kTag, "task %d: stored bitmap has %zu blocks, file has %u; starting over",
              record.taskId, task->pendingBlocks_.size(), task->BlockCount());
      task->step_ = kStepOpen;
      task->pendingBlocks_.clear();
    }
  }
  return task;
}

FileTask::~FileTask() = default;

bool FileTask::IsDownload() const {
  return family() && family()->kind() == FamilyKind::kDownload;
}

bool FileTask::Enciphers() const {
  return !IsDownload() && headerBytes_ != 0 &&
         sourceFile_.encryption != EncryptionMark::kAlreadyEncrypted;
}

std::int64_t FileTask::TransferSize() const {
  // Example: a 1000-byte upload with a password travels as 1020 bytes.
  return sourceFile_.size + (Enciphers() ? headerBytes_ : 0);
}

std::uint32_t FileTask::BlockCount() const {
  const std::int64_t s = TransferSize();
  // Rounds up: 65537 bytes is 3 blocks. A size of 0 gives 0 blocks, so an empty file has nothing
  // to transfer.
  return s <= 0 ? 0 : static_cast<std::uint32_t>((s + blockSize_ - 1) / blockSize_);
}

std::uint32_t FileTask::GroupCount() const {
  // Rounds up: 33 blocks make 2 groups.
  return (BlockCount() + kBlocksPerGroup - 1) / kBlocksPerGroup;
}

std::int32_t FileTask::BlockLength(std::uint32_t block) const {
  const std::int64_t start = static_cast<std::int64_t>(block) * blockSize_;
  // The last block is short: with 65537 bytes, block 2 is 1 byte long. A block at or past
  // BlockCount would yield a negative length.
  return static_cast<std::int32_t>(std::min<std::int64_t>(blockSize_, TransferSize() - start));
}

std::int64_t FileTask::GroupOffset(std::uint32_t group) const {
  // Group 1 starts at 32 * 32768 = 1048576 bytes.
  return static_cast<std::int64_t>(group) * kBlocksPerGroup * blockSize_;
}

std::int64_t FileTask::GroupLength(std::uint32_t group) const {
  return std::min<std::int64_t>(static_cast<std::int64_t>(kBlocksPerGroup) * blockSize_,
                                TransferSize() - GroupOffset(group));
}

DataStore& FileTask::RemoteStore() const {
  // The service side: the source store for downloads and the destination store for uploads.
  return IsDownload() ? *family()->source() : *family()->destination();
}

ItemInfo& FileTask::StreamItem() { return IsDownload() ? sourceFile_ : destinationFile_; }

std::string FileTask::Token() const {
  const ItemInfo& item = IsDownload() ? sourceFile_ : destinationFile_;
  // Only a string versionId counts as a token; the integer placeholder and any other type give an
  // empty string.
  const auto* text = std::any_cast<std::string>(&item.versionId);
  return text ? *text : std::string();
}

TaskAction FileTask::Report(TaskEvent event, std::int64_t value) {
  return host_.OnTaskEvent(this, event, value, sourceFile_.name);
}

void FileTask::Save() {
  // deleted_ stops a later Save from writing back a record that Delete has already removed.
  if (!deleted_) host_.store().SaveTask(*this);
}

void FileTask::Delete() {
  deleted_ = true;
  host_.store().DeleteTask(family()->id(), id());
}

TaskRecord FileTask::Record() const {
  TaskRecord r = BaseRecord();
  r.file.sourceFile = sourceFile_;
  r.file.destinationFolder = destinationFolder_;
  r.file.destinationFile = destinationFile_;
  r.file.step = step_;
  r.file.blockSize = blockSize_;
  r.file.pendingBlocks = pendingBlocks_;
  return r;
}

std::int32_t FileTask::OnError(Status code, Event& stop, std::chrono::milliseconds wait) {
  // Stop sets the shared stop event so the family's other waits end too, and Skip drops the task
  // as finished. Otherwise the task waits: a stop during the wait returns 0, and a timeout returns
  // -1 to retry.
  const TaskAction action = Report(TaskEvent::kError, code);
  if (action == TaskAction::kStop) {
    stop.Set();
    return 0;
  }
  if (action == TaskAction::kSkip) {
    Delete();
    Report(TaskEvent::kFinished);
    return 1;
  }
  return stop.Wait(wait) ? 0 : -1;
}

std::int32_t FileTask::Execute(Event& stop) {
  while (!stop.IsSet()) {
    // A download at Created with no usable token (empty or "deleted") has to open the source again
    // to get a new one.
    if (IsDownload() && step_ == kStepCreated) {
      const std::string token = Token();
      if (token.empty() || token == "deleted") step_ = kStepOpen;
    }
    Status status = kOk;
    std::chrono::milliseconds wait = timing_.retryWait;
    // This runs before the switch. On success it loops again with step_ and the block bitmap
    // unchanged, so transferred blocks are kept.
    if (reopen_ && step_ != kStepOpen) {
      // The token and the transfer host of a restored download: a fresh open names both.
      bool detach = false;
      status = OpenSource(stop, &detach);
      if (detach) return 1;
      if (stop.IsSet()) return 0;
      if (Succeeded(status)) {
        reopen_ = false;
        continue;
      }
      const std::int32_t r = OnError(status, stop, timing_.openRetryWait);
      if (r >= 0) return r;
      continue;
    }
    switch (step_) {
      case kStepOpen: {
        reopen_ = false;
        bool detach = false;
        status = OpenSource(stop, &detach);
        if (detach) return 1;
        wait = timing_.openRetryWait;
        if (status == kOk) {
          Report(TaskEvent::kProgress, 0);
          step_ = kStepCreate;
          Save();
        }
        break;
      }
      case kStepCreate:
        status = CreateDestination(stop);
        break;
      case kStepCreated:
        // Step 2 stays in the stored record until the transfer saves again.
        step_ = kStepTransfer;
        break;
      case kStepComplete:
        status = CompleteDestination(stop);
        if (status == kOk) {
          Delete();
          Report(TaskEvent::kFinished);
          return 1;
        }
        break;
      case kStepTransfer: {
        // -1 means every block is done; any other value ends Execute with that value.
        const std::int32_t r = Transfer(stop);
        if (r >= 0) return r;
        break;  // every block done: step 3 next
      }
      default:
        LogWarn(kTag, "task %d: unknown step %d, starting over", id(), step_);
        step_ = kStepOpen;
        break;
    }
    // Checking stop before OnError keeps an interrupted call from being reported to the host as an
    // error.
    if (stop.IsSet()) return 0;
    if (Failed(status)) {
      const std::int32_t r = OnError(status, stop, wait);
      if (r >= 0) return r;
    }
  }
  return 0;
}

Status FileTask::OpenSource(Event& stop, bool* detach) {
  DataStore& source = *family()->source();
  if (IsDownload()) {
    RefPtr<AsyncResult> r;
    const ItemInfo file = sourceFile_;
    // The open is started but its result is not awaited. detach makes Execute return 1, while the
    // record stays stored.
    if (sourceFile_.inState1) {
      // Still incomplete on the service: the executor drops the task for now; its record
      // stays, so it comes back at the next login.
      source.remote().OpenItem(file, kOpenRead, &r);
      *detach = true;
      return kOk;
    }
    OpenItemTuple t;
    Status s = CallStore(source, stop, [&](AsyncResultOut o) {
      return source.remote().OpenItem(file, kOpenRead, o);
    }, &t);
    if (Failed(s)) return s;
    // A string token is stored as a string; a value of any other type is stored as it came.
    if (std::get<1>(t).has_value()) {
      if (const auto* token = std::any_cast<std::string>(&std::get<1>(t)))
        sourceFile_.versionId = *token;
      else
        sourceFile_.versionId = std::get<1>(t);
    }
    const std::string host = std::get<2>(t);
    if (!host.empty()) return MoveToTransferHost(host, true);
    return kOk;
  }
  ReadItemTuple t;
  const ItemInfo file = sourceFile_;
  // An empty file is probed with 0 bytes, so that it reaches the create step, whose refusal
  // of empty uploads lets it be skipped.
  const std::int32_t probe = sourceFile_.size > 0 ? 1 : 0;
  Status s = CallStore(source, stop, [&](AsyncResultOut o) {
    return source.remote().ReadItem(file, 0, probe, o);
  }, &t);
  // kAborted comes from the stop event, so it is returned without a log line.
  if (Failed(s) && s != kAborted)
    LogWarn(kTag, "task %d: cannot read %s: 0x%08X", id(), sourceFile_.path.c_str(),
            static_cast<unsigned>(s));
  return s;
}

Status FileTask::CreateDestination(Event& stop) {
  DataStore& dest = *family()->destination();
  // The destination starts as a copy of the source, with id, token and transfer host cleared and
  // the path built from the folder's path plus the name.
  destinationFile_ = sourceFile_;
  destinationFile_.inState1 = 1;
  destinationFile_.path = destinationFolder_.path + destinationFile_.name;
  destinationFile_.id = std::uint64_t{0};
  destinationFile_.versionId = std::uint64_t{0};
  destinationFile_.transferHost.clear();
  // The overwrite flag is taken before the call, so OverwriteOnce is used up even if the create
  // then fails.
  const std::int32_t overwrite = TakeOverwriteFlag(*family());
  RefPtr<AsyncResult> r;
  const ContainerInfo folder = destinationFolder_;
  const ItemInfo file = destinationFile_;
  Status s = StartAndWait(dest, stop, [&](AsyncResultOut o) {
    return dest.remote().CreateItem(folder, file, overwrite, o);
  }, &r);
  // On abort, Started is not reported; every other outcome reports it before any error is
  // returned.
  if (s == kAborted) return s;
  if (Succeeded(s)) s = dest.EndCreateItem(folder, destinationFile_, overwrite, std::move(r));
  Report(TaskEvent::kStarted);
  if (Failed(s)) return s;
  // Uploads move to the named transfer host here; downloads do so in OpenSource.
  if (!IsDownload() && !destinationFile_.transferHost.empty()) {
    s = MoveToTransferHost(destinationFile_.transferHost, false);
    if (Failed(s)) return s;
  }
  Report(TaskEvent::kProgress, 0);
  // Every block starts as pending and no group is yet awaiting a check.
  pendingBlocks_.assign(BlockCount(), true);
  groupsToCheck_.assign(GroupCount(), false);
  step_ = kStepCreated;
  if (family()->HasPassword()) {
    cipher_ = std::make_unique<CryptoAPI>();
    cipher_->SetPassword(family()->PasswordText());
  }
  Save();
  return kOk;
}

Status FileTask::MoveToTransferHost(const std::string& host, bool source) {
  DataStore& store = source ? *family()->source() : *family()->destination();
  // Only Velmor remotes can be moved; any other store is left in place and kOk is returned.
  auto* remote = dynamic_cast<VelmorDataStoreRemote*>(&store.remote());
  if (remote == nullptr) return kOk;
  const VelmorSessionValues values = remote->sessionValues();
  if (SchemeOf(values.apiBase) == "https" && SchemeOf(host) != "https") {
    LogWarn(kTag, "task %d: refused transfer host %s: not HTTPS while the session is", id(),
            host.c_str());
    return kInsecureTransferHost;
  }
  if (values.fileBase == host) return kOk;  // already there
  std::unique_ptr<IDataStoreRemote> moved;
  // An upload-disk remote is rebuilt from the session values, with the new file base and the same
  // folder id. Any other Velmor remote is copied with the new host, and a failed init is returned.
  if (auto* upload = dynamic_cast<VelmorDataStoreUploadDisk*>(remote)) {
    VelmorSessionValues v = values;
    v.fileBase = host;
    moved = std::make_unique<VelmorDataStoreUploadDisk>(v, upload->folderId());
  } else {
    auto copy = std::make_unique<VelmorDataStoreRemote>(*remote, host);
    if (Failed(copy->initStatus())) return copy->initStatus();
    moved = std::move(copy);
  }
  auto next = std::make_unique<DataStore>(std::move(moved), store.sortOrder());
  if (source)
    family()->ReplaceSource(next.release(), true);
  else
    family()->ReplaceDestination(next.release(), true);
  return kOk;
}

Status FileTask::CompleteDestination(Event& stop) {
  DataStore& dest = *family()->destination();
  // Like create, the commit takes (and so may use up) the overwrite flag.
  const std::int32_t flag = TakeOverwriteFlag(*family());
  RefPtr<AsyncResult> r;
  const ItemInfo file = destinationFile_;
  Status s = StartAndWait(dest, stop, [&](AsyncResultOut o) {
    return dest.remote().CompleteItem(file, flag, o);
  }, &r);
  if (Failed(s)) return s;
  return dest.EndCompleteItem(destinationFile_, flag, std::move(r));
}

std::int32_t FileTask::Cancel(Event& stop) {
  // When stopped, the task returns 0 without deleting its record, so the task remains.
  if (stop.IsSet()) return 0;
  // The destination file is deleted only once it has been created. A failed delete is not
  // reported, and the record is dropped anyway.
  if (step_ >= kStepCreated) {
    DataStore& dest = *family()->destination();
    RefPtr<AsyncResult> r;
    const ItemInfo file = destinationFile_;
    if (Succeeded(StartAndWait(dest, stop, [&](AsyncResultOut o) {
          return dest.remote().DeleteItem(file, o);
        }, &r)))
      dest.EndDeleteItem(destinationFile_, std::move(r));
    // A stop during the delete keeps the record, so the cancel can run again.
    if (stop.IsSet()) return 0;
  }
  Delete();
  Report(TaskEvent::kFinished);
  return 1;
}

}  // namespace zeph
