/*
 * Carries out the "zeph backup" subcommands add, remove, list, run, time and service for the
 * signed-in account. RunBackupCommand checks the argument counts and parses HH:MM or the remote
 * folder before it touches any session. It then opens the remote session context, refuses
 * upload-code sessions, and loads the account's folder list through BackupList. list, time, add
 * and remove only read or change that list and the user settings. run and service open a
 * TransferSession through Connect, let StartRun ask the list's manager for transfer families, and
 * drive those families with RunFamilies, which may overwrite and merge; service repeats this each
 * time its scheduler fires.
 */
#include "cli/backup_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
#include "cli/remote_path.h"
#include "cli/remote_session_context.h"
#include "cli/text_output.h"
#include "cli/transfer_run.h"
#include "cli/transfer_session.h"
#include "core/shell_folder_data_store_remote.h"
#include "platform/settings_store.h"
#include "transfer/sync_service.h"
#include "transfer/sync_task_store_manger.h"

namespace zeph::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "zeph backup add LOCAL_DIR REMOTE_DIR | remove LOCAL_DIR | list | run [LOCAL_DIR] | "
    "time HH:MM | service";

// Prints the reason and the usage line to stderr and returns the usage exit code, so callers can
// write "return Usage(...)".
int Usage(const std::string& why) {
  std::fprintf(stderr, "zeph backup: %s\nUsage: %s\n", why.c_str(), kUsage);
  return kExitUsage;
}

// Makes add, remove and run see one spelling per folder: the path is made absolute, normalised,
// and loses any trailing separator. For example "docs/./" run in /data becomes "/data/docs".
fs::path LocalPathOf(const std::string& text) {
  fs::path p = fs::absolute(fs::path(text)).lexically_normal();
  if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// The folder list of the signed-in account, over a local store for the path resolution.
class BackupList {
 public:
  // Returns false only when the account name yields no config path. A config that fails to load is
  // reported but still opens, so commands work on whatever was read.
  bool Open(const std::string& account) {
    const fs::path cfg = SyncConfigFile::PathForAccount(account);
    if (cfg.empty()) {
      std::fprintf(stderr, "zeph backup: the account name '%s' cannot name a folder\n",
                   account.c_str());
      return false;
    }
    manager_ = std::make_unique<SyncTaskStoreManger>(
        cfg, account, [this](const std::string& storePath) {
          std::string fsPath;
          if (Failed(shell_.FileSystemPath(storePath, &fsPath))) return std::string();
          return fsPath;
        });
    const Status s = manager_->Load();
    if (Failed(s))
      std::fprintf(stderr, "zeph backup: %s could not be read (%s); the list may be incomplete\n",
                   cfg.c_str(), StatusText(s).c_str());
    return true;
  }
  SyncTaskStoreManger& manager() { return *manager_; }
  ShellFolderDataStoreRemote& shell() { return shell_; }

 private:
  ShellFolderDataStoreRemote shell_;
  // Declared after shell_, so it is destroyed first and the resolver, which uses shell_ through
  // this, never outlives it.
  std::unique_ptr<SyncTaskStoreManger> manager_;
};

// A negative hour or minute means no time is set. The modulo keeps each field to two digits, so 7
// and 5 give "07:05".
std::string TimeText(const BackupSchedule& s) {
  if (s.hour < 0 || s.minute < 0) return "not set";
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", s.hour % 100, s.minute % 100);
  return text;
}

// Reads the last-run text stored under the manager's settings key in user scope; a missing or
// empty value reads as "never".
std::string LastRunText(const SyncTaskStoreManger& m) {
  auto text = SettingsStore::ForScope(SettingsScope::kUser).GetText(m.settingsKey(),
                                                                     kSyncLastTimeValue);
  return text && !text->empty() ? *text : std::string("never");
}

// Shows the schedule, the last run and each folder. A folder whose stored path cannot be resolved
// is shown by its stored path and counts as not present, as does a resolved path that is not a
// directory.
int List(BackupList& list, const CliApp& app) {
  SyncTaskStoreManger& m = list.manager();
  if (app.options().json) {
    std::string out = "{\"time\":";
    out.append(JsonQuote(TimeText(m.schedule())));
    out.append(",\"lastRun\":");
    out.append(JsonQuote(LastRunText(m)));
    out.append(",\"folders\":[");
    bool first = true;
    for (const SyncFolderEntry& e : m.entries()) {
      if (!first) out.push_back(',');
      first = false;
      out.append("{\"local\":");
      std::string fsPath = m.Resolve(e.localFolder.path);
      out.append(JsonQuote(fsPath.empty() ? e.localFolder.path : fsPath));
      out.append(",\"remote\":");
      out.append(JsonQuote(e.remoteFolder.path));
      out.append(",\"present\":");
      out.append(fsPath.empty() || !fs::is_directory(fsPath) ? "false" : "true");
      out.append("}");
    }
    out.append("]}\n");
    std::fputs(out.c_str(), stdout);
    return kExitOk;
  }
  std::printf("Daily backup at %s; last backup: %s\n", TimeText(m.schedule()).c_str(),
              LastRunText(m).c_str());
  for (const SyncFolderEntry& e : m.entries()) {
    std::string fsPath = m.Resolve(e.localFolder.path);
    std::error_code ec;
    const bool present = !fsPath.empty() && fs::is_directory(fsPath, ec);
    std::printf("%s\t%s%s\n", fsPath.empty() ? e.localFolder.path.c_str() : fsPath.c_str(),
                e.remoteFolder.path.c_str(), present ? "" : "\t(folder missing)");
  }
  return kExitOk;
}

// The run over the session's manager: the families made, with a line per skipped folder.
std::vector<std::int32_t> StartRun(TransferSession& session, SyncTaskStoreManger& m,
                                   const std::string& onlyFolder) {
  // Each entry either carries a family id or explains why no family was made for that folder.
  std::vector<std::int32_t> ids;
  auto entries = m.RunBackup(session.manager(), session.local(), *session.spaces().backup(),
                             SettingsStore::ForScope(SettingsScope::kUser), LocalMinuteNow(),
                             onlyFolder);
  for (const BackupRunEntry& e : entries) {
    if (e.familyId) {
      ids.push_back(e.familyId);
    } else if (e.status == kFalse) {
      std::fprintf(stderr, "zeph backup: %s: the previous backup of this folder still runs\n",
                   e.localFolder.c_str());
    } else if (e.status == kFileNotFound && (e.localFolder.empty() || !fs::is_directory(e.localFolder))) {
      std::fprintf(stderr, "zeph backup: %s: the folder is missing; not backed up\n",
                   e.localFolder.c_str());
    } else {
      PrintFailure("backup", e.remoteFolder, e.status);
    }
  }
  return ids;
}

// Opens the transfer session and the sync space. False after saying why.
bool Connect(TransferSession& session) {
  // The order matters: open, connect with the backup space required, then load the stored transfer
  // list.
  if (!session.Open()) return false;
  Status s = session.Connect([](VelmorSignedInSpaces& spaces) {
    // The callback turns a missing backup space into kFileNotFound, which is told apart below from
    // other connect failures.
    return spaces.backup() ? kOk : kFileNotFound;
  });
  if (s == kFileNotFound && session.spaces().backup() == nullptr) {
    std::fprintf(stderr, "zeph backup: this account has no backup space (\"/My Backup/\")\n");
    return false;
  }
  if (Failed(s)) {
    session.context().Fail("/My Backup/", s);
    return false;
  }
  if (Failed(s = session.LoadStored())) {
    PrintFailure("backup", "the transfer list", s);
    return false;
  }
  return true;
}

// Exits with success when nothing was started only if no folders are configured; folders that
// produced no family make the run a failure.
int Run(CliApp& app, BackupList& list, const std::string& onlyFolder) {
  TransferSession session(app, "backup");
  if (!Connect(session)) return kExitFailed;
  std::vector<std::int32_t> ids = StartRun(session, list.manager(), onlyFolder);
  if (ids.empty()) {
    if (!app.options().quiet) std::fprintf(stderr, "zeph backup: nothing to back up\n");
    // In JSON mode an empty family list is still printed, so the output keeps its shape.
    if (app.options().json) PrintFamiliesJson(session.manager(), ids);
    return list.manager().entries().empty() ? kExitOk : kExitFailed;
  }
  Status s = session.Start();
  if (Failed(s)) {
    PrintFailure("backup", "the transfer engine", s);
    return kExitFailed;
  }
  Decisions decisions;
  decisions.overwrite = true;
  decisions.merge = true;
  return RunFamilies(session, ids, decisions);
}

// Keeps backing up on schedule until interrupted. The scheduler's callbacks read the schedule and
// last run fresh from the manager and settings on every call, and runBackup only signals due, so
// each backup runs on this thread.
int Service(CliApp& app, BackupList& list) {
  TransferSession session(app, "backup");
  if (!Connect(session)) return kExitFailed;
  SyncTaskStoreManger& m = list.manager();
  // The event resets itself, so each successful Wait consumes one signal, and signals that arrive
  // during a run collapse into one.
  Event due{Event::ResetMode::kAuto};
  SyncService::Callbacks callbacks;
  callbacks.schedule = [&m] { return m.schedule(); };
  callbacks.lastRun = [&m] {
    auto text = SettingsStore::ForScope(SettingsScope::kUser).GetText(m.settingsKey(),
                                                                       kSyncLastTimeValue);
    return text ? ParseSyncTime(*text) : std::nullopt;
  };
  callbacks.runBackup = [&due](const LocalMinute&) { due.Set(); };
  SyncService service(callbacks, SyncService::Options{});
  Status s = session.Start();
  // The service is started only after the transfer engine has started.
  if (Succeeded(s)) s = service.Start();
  if (Failed(s)) {
    PrintFailure("backup", "the backup service", s);
    return kExitFailed;
  }
  if (!app.options().quiet)
    std::fprintf(stderr, "zeph backup: daily backup at %s; Ctrl-C ends the service\n",
                 TimeText(m.schedule()).c_str());
  Decisions decisions;
  decisions.overwrite = true;
  decisions.merge = true;
  for (;;) {
    {
      // The interrupt scope covers only the wait, which checks its flag every 500 ms. During a
      // run, an interrupt ends the service only when RunFamilies returns kExitInterrupted; other
      // exit codes are ignored and the loop waits for the next due time.
      InterruptScope scope;
      while (!due.Wait(std::chrono::milliseconds(500)))
        if (scope.flag().load()) return kExitInterrupted;
    }
    if (!app.options().quiet) std::fprintf(stderr, "zeph backup: backup started\n");
    std::vector<std::int32_t> ids = StartRun(session, m, {});
    if (ids.empty()) continue;
    const int code = RunFamilies(session, ids, decisions);
    if (code == kExitInterrupted) return code;
  }
}

}  // namespace

// Every argument is checked before any session is opened, so usage errors never need an account.
int RunBackupCommand(CliApp& app, const std::vector<std::string>& args) {
  if (args.empty()) return Usage("name a subcommand");
  const std::string& sub = args[0];
  if (sub == "--help" || sub == "-h") {
    std::printf("Usage: %s\n", kUsage);
    return kExitOk;
  }
  const std::size_t words = args.size() - 1;
  if (sub == "add" && words != 2) return Usage("add takes LOCAL_DIR and REMOTE_DIR");
  if (sub == "remove" && words != 1) return Usage("remove takes LOCAL_DIR");
  if ((sub == "list" || sub == "service") && words != 0) return Usage(sub + " takes no arguments");
  if (sub == "run" && words > 1) return Usage("run takes at most LOCAL_DIR");
  if (sub == "time" && words != 1) return Usage("time takes HH:MM");
  if (sub != "add" && sub != "remove" && sub != "list" && sub != "run" && sub != "time" &&
      sub != "service")
    return Usage("unknown subcommand '" + sub + "'");

  int hour = -1, minute = -1;
  if (sub == "time") {
    int used = 0;
    // %n records how many characters were consumed, so trailing text is refused. "7:5" reads as
    // 07:05, while "12:345" stops after "34" and is refused.
    if (std::sscanf(args[1].c_str(), "%2d:%2d%n", &hour, &minute, &used) != 2 ||
        used != static_cast<int>(args[1].size()) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
      return Usage("the time is HH:MM, 00:00 to 23:59");
  }
  RemotePath remote;
  if (sub == "add") {
    std::string error;
    if (!ParseRemotePath(args[2], &remote, &error)) return Usage(error);
    // The remote folder must be a named folder inside "/My Backup/", not the top level and not the
    // space root itself.
    if (remote.IsTop() || remote.IsSpaceRoot() || remote.SpaceRootPath() != "/My Backup/")
      return Usage("the remote folder must lie in the backup space (\"/My Backup/NAME\")");
  }

  RemoteSessionContext context(app, "backup");
  if (!context.Open()) return kExitFailed;
  // Upload-code sessions have no account identity to key the folder list by.
  if (context.session().uploadCode) {
    std::fprintf(stderr, "zeph backup: backups need an account session\n");
    return kExitFailed;
  }
  BackupList list;
  if (!list.Open(context.session().Identity())) return kExitFailed;
  SyncTaskStoreManger& m = list.manager();

  if (sub == "list") return List(list, app);
  if (sub == "time") {
    Status s = m.SetTime(hour, minute);
    if (Failed(s)) {
      PrintFailure("backup", "sync.cfg", s);
      return kExitFailed;
    }
    if (!app.options().quiet)
      std::fprintf(stderr, "zeph backup: daily backup at %s\n", TimeText(m.schedule()).c_str());
    return kExitOk;
  }
  if (sub == "add") {
    const fs::path local = LocalPathOf(args[1]);
    std::error_code ec;
    if (!fs::is_directory(local, ec)) {
      std::fprintf(stderr, "zeph backup: %s: no such folder\n", args[1].c_str());
      return kExitFailed;
    }
    ContainerInfo localFolder;
    // The local folder is stored as the shell's store path, which Resolve later maps back to a
    // file-system path.
    localFolder.path = list.shell().StorePathOf(local.string());
    localFolder.name = local.filename().string();
    ContainerInfo remoteFolder;
    remoteFolder.path = remote.FolderPath();
    remoteFolder.name = remote.Name();
    Status s = m.AddFolder(localFolder, remoteFolder);
    if (s == kFileExists) {
      std::fprintf(stderr, "zeph backup: %s is backed up already\n", local.c_str());
      return kExitFailed;
    }
    if (Failed(s)) {
      PrintFailure("backup", local.string(), s);
      return kExitFailed;
    }
    if (!app.options().quiet)
      std::fprintf(stderr, "zeph backup: %s -> %s, daily at %s\n", local.c_str(),
                   remoteFolder.path.c_str(), TimeText(m.schedule()).c_str());
    return kExitOk;
  }
  if (sub == "remove") {
    const fs::path local = LocalPathOf(args[1]);
    // Matches the normalised path against the list without checking the disk, so a folder that has
    // since been deleted can still be removed.
    if (m.RemoveFolder(local.string()) == 0) {
      std::fprintf(stderr, "zeph backup: %s is not a backed-up folder\n", args[1].c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  if (sub == "run") {
    std::string only;
    if (words == 1) {
      const fs::path local = LocalPathOf(args[1]);
      std::error_code ec;
      if (!fs::is_directory(local, ec)) {
        std::fprintf(stderr, "zeph backup: %s: no such folder\n", args[1].c_str());
        return kExitFailed;
      }
      // An empty string for only is passed when no folder is named.
      only = local.string();
    }
    return Run(app, list, only);
  }
  // Only "service" is left here, since unknown subcommands were refused above.
  return Service(app, list);
}

}  // namespace zeph::cli
