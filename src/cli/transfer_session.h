// TransferSession: what the transfer commands (upload, download, transfers) work with: the
// signed-in spaces, the local computer as a data store, the account's task store and the
// task manager over them.
//
//   TransferSession s(app, "upload");
//   if (!s.Open()) return kExitFailed;                 // not signed in, store busy (said so)
//   Status st = s.Connect([&](VelmorSignedInSpaces& spaces) { ...find the folders... });
//   s.LoadStored();                                    // the families of earlier runs
//   ...s.manager().AddFamily(...)...; s.Start();
//
// The task store is one folder per account; a lock file in it keeps a second zeph process
// from running the same families at the same time (Open fails with a clear message).
//
// Connect opens the spaces and runs the probe; when the service no longer accepts the
// session it signs in again (RemoteSessionContext) and runs the probe once more over newly
// opened spaces. Commands that only look at or edit the list (list, show, pause, remove,
// clear-completed) use Offline() instead: the spaces are made without any request.
//
// Lifetime: the manager is destroyed (and shut down) before the stores it uses.
//
// Threads: the command's thread; the listener is called on engine threads and only signals.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/remote_session_context.h"
#include "core/data_store.h"
#include "platform/event.h"
#include "service/remote/velmor_signed_in_spaces.h"
#include "transfer/binary_file_task_store.h"
#include "transfer/task_manager.h"

namespace zeph {
class ShellFolderDataStoreRemote;
}

namespace zeph::cli {

class CliApp;

class TransferSession : public TaskStoreRestorer, public TaskFamilyEventListener {
 public:
  TransferSession(CliApp& app, const char* command);
  ~TransferSession() override;
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Loads the session, opens the local store and the account's task store, takes the
  // store's lock and makes the manager. False after saying why.
  bool Open();
  // Opens the spaces and runs `probe` with them (see above). kOk or the failure (the caller
  // reports it with Fail).
  Status Connect(const std::function<Status(VelmorSignedInSpaces&)>& probe);
  // Opens the spaces without sending anything.
  void Offline();
  // Registers the stored families (after Connect or Offline). kOk or the store's failure.
  Status LoadStored();
  Status Start() { return manager_->Start(); }
  // Shuts the manager down: every family is saved.
  bool Shutdown();

  TaskManager& manager() { return *manager_; }
  VelmorSignedInSpaces& spaces() { return *spaces_; }
  DataStore& local() { return *local_; }
  ShellFolderDataStoreRemote& shell() { return *shell_; }
  RemoteSessionContext& context() { return context_; }
  const LoginSession& session() const { return context_.session(); }
  // Set on every family event; the waiting command resets it before it looks.
  Event& changed() { return changed_; }
  const char* command() const { return command_; }
  CliApp& app() { return app_; }

  // TaskStoreRestorer
  std::unique_ptr<TaskFamily> RestoreFamily(const FamilyRecord& record) override;
  std::unique_ptr<Task> RestoreTask(TaskFamily& family, TaskRecord record) override;
  // TaskFamilyEventListener
  void OnTaskFamilyEvent(TaskFamily* family, FamilyChange change, Task* task, TaskEvent event,
                         std::int32_t detail, Status code) override;

 private:
  std::unique_ptr<VelmorSignedInSpaces> MakeSpaces(const LoginSession& session) const;

  CliApp& app_;
  const char* command_;
  RemoteSessionContext context_;
  Event changed_{Event::ResetMode::kManual};
  int lockFd_ = -1;
  std::unique_ptr<VelmorSignedInSpaces> spaces_;
  ShellFolderDataStoreRemote* shell_ = nullptr;  // owned by local_
  std::unique_ptr<DataStore> local_;
  std::unique_ptr<BinaryFileTaskStore> store_;
  std::unique_ptr<TaskManager> manager_;  // declared last: destroyed first
};

// Transfer-list texts shared by the commands.
const char* OperationText(FamilyKind kind);
// "waiting", "running", "paused", "finished", or "needs a decision".
std::string StateText(TaskManager& manager, TaskFamily& family);

}  // namespace zeph::cli
