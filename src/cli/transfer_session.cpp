/*
 * Ties together what the transfer commands need, in a fixed order. Open loads the login through
 * the context, opens the account's task store, takes an exclusive lock beside it, makes the local
 * store and the task manager, and registers the session as listener. Connect or Offline then makes
 * the spaces, which RestoreFamily needs when LoadStored replays stored families. The listener only
 * sets changed_ for the waiting command. The destructor shuts the manager down and unhooks it
 * before releasing the stores, and finally the lock.
 */
#include "cli/transfer_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli_app.h"
#include "cli/remote_spaces.h"
#include "core/shell_folder_data_store_remote.h"
#include "transfer/directory_task.h"

namespace zeph::cli {

namespace {
// Both Shutdown and the destructor wait at most this long for the manager.
constexpr auto kShutdownDeadline = std::chrono::seconds(10);
}  // namespace

TransferSession::TransferSession(CliApp& app, const char* command)
    : app_(app), command_(command), context_(app, command) {}

TransferSession::~TransferSession() {
  // manager_ is null when Open failed early, and then there is nothing to shut down.
  if (manager_) {
    manager_->Shutdown(kShutdownDeadline);
    manager_->RemoveListener(this);
  }
  // The explicit order releases the manager before the stores it uses, then the spaces.
  manager_.reset();
  store_.reset();
  local_.reset();
  spaces_.reset();
  // Closing the descriptor also releases the flock taken in Open.
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool TransferSession::Open() {
  if (!context_.Open()) return false;
  // Upload-code sessions are turned away before any file is touched.
  if (context_.session().uploadCode) {
    std::fprintf(stderr,
                 "zeph %s: transfers need an account session; an upload-code session is not "
                 "supported by this command yet\n",
                 command_);
    return false;
  }
  const std::string account = context_.session().Identity();
  std::filesystem::path folder = BinaryFileTaskStore::FolderForAccount(account);
  // An empty path means the account name cannot become a folder name.
  if (folder.empty()) {
    std::fprintf(stderr, "zeph %s: the account name '%s' cannot name the transfer list's folder\n",
                 command_, account.c_str());
    return false;
  }
  store_ = std::make_unique<BinaryFileTaskStore>(folder);
  // Beside the folder, so that the store never sees a file of its own kind it cannot read.
  std::string lockPath = folder.string();
  lockPath.append(".lock");
  // O_CLOEXEC keeps the lock descriptor out of child processes; mode 0600 limits the file to its
  // owner.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    std::fprintf(stderr, "zeph %s: cannot open %s: %s\n", command_, lockPath.c_str(),
                 std::strerror(errno));
    return false;
  }
  // With LOCK_NB this fails at once instead of blocking when another process holds the lock; the
  // lock lasts while lockFd_ stays open.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr,
                 "zeph %s: another zeph command is working on the transfer list of %s; wait for "
                 "it to end (or press Ctrl-C there) and try again\n",
                 command_, account.c_str());
    return false;
  }
  auto shell = std::make_unique<ShellFolderDataStoreRemote>(ShellFolderOptions{});
  // The raw pointer is taken before ownership moves into local_, and it is valid only as long as
  // local_ is.
  shell_ = shell.get();
  local_ = std::make_unique<DataStore>(std::move(shell));
  TaskManagerOptions options;
  options.progressSaveInterval = std::chrono::milliseconds(500);
  manager_ = std::make_unique<TaskManager>(*store_, options);
  manager_->AddListener(this);
  return true;
}

std::unique_ptr<VelmorSignedInSpaces> TransferSession::MakeSpaces(
    const LoginSession& session) const {
  return OpenSpaces(session, context_.caFile());
}

Status TransferSession::Connect(const std::function<Status(VelmorSignedInSpaces&)>& probe) {
  // The context may run this lambda again after signing in anew; each run replaces spaces_ with
  // newly opened spaces.
  return context_.Run([&](const LoginSession& session) {
    spaces_ = MakeSpaces(session);
    // When the spaces fail to initialize, that status is returned and the probe is not run.
    if (Failed(spaces_->initStatus())) return spaces_->initStatus();
    return probe(*spaces_);
  });
}

void TransferSession::Offline() { spaces_ = MakeSpaces(context_.session()); }

Status TransferSession::LoadStored() { return manager_->LoadFromStore(*this); }

bool TransferSession::Shutdown() { return manager_->Shutdown(kShutdownDeadline); }

std::unique_ptr<TaskFamily> TransferSession::RestoreFamily(const FamilyRecord& record) {
  // Before Connect or Offline no family can be restored.
  if (!spaces_) return nullptr;
  const bool down = record.kind == FamilyKind::kDownload;
  if (!down && record.kind != FamilyKind::kUpload) return nullptr;  // backups are not ours
  DataStore* remote = spaces_->SpaceForPath(down ? record.sourcePath : record.destinationPath);
  if (!remote) return nullptr;  // a space this session does not have; the files stay
  DataStore* local = local_.get();
  // A download goes from the remote space to the local store, and an upload goes the other way;
  // the remote path chooses the space.
  return std::make_unique<TaskFamily>(record.id, record.kind, down ? remote : local, false,
                                      record.sourcePath, down ? local : remote, false,
                                      record.destinationPath);
}

std::unique_ptr<Task> TransferSession::RestoreTask(TaskFamily& family, TaskRecord record) {
  return RestoreTransferTask(family, *manager_, record);
}

void TransferSession::OnTaskFamilyEvent(TaskFamily*, FamilyChange, Task*, TaskEvent,
                                        std::int32_t, Status) {
  // Called on engine threads; it only sets the event, and the command's thread does the rest.
  changed_.Set();
}

const char* OperationText(FamilyKind kind) {
  switch (kind) {
    case FamilyKind::kUpload: return "upload";
    case FamilyKind::kDownload: return "download";
    case FamilyKind::kBackup: return "backup";
  }
  return "?";
}

std::string StateText(TaskManager& manager, TaskFamily& family) {
  switch (family.state.load()) {
    case FamilyState::kWaiting: return family.canceling.load() ? "canceling" : "waiting";
    case FamilyState::kRunning: return family.canceling.load() ? "canceling" : "running";
    case FamilyState::kFinished: return "finished";
    case FamilyState::kPaused:
      // A paused family is split by whether the manager awaits a decision for it.
      return manager.AwaitingDecision(family.id()) ? "needs a decision" : "paused";
  }
  return "?";
}

}  // namespace zeph::cli
