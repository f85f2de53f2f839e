/*
 * Runs the upload and download commands. Each command parses its words and flags, checks the local
 * and remote paths, opens a TransferSession, resolves the remote side inside Connect, and loads
 * the stored transfer list. It then builds one task family per source, holding a DirectoryTask or
 * a FileTask, and adds it to the TaskManager. With --detach the families stay waiting and only
 * their ids are printed; otherwise the session starts and RunFamilies runs them with the same
 * overwrite, skip and merge decisions. An encrypted upload's password is chosen before connecting
 * and reaches the manager through an EncryptPasswordChooser.
 */
#include "cli/transfer_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
#include "cli/remote_path.h"
#include "cli/transfer_run.h"
#include "cli/transfer_session.h"
#include "core/shell_folder_data_store_remote.h"
#include "core/store_listing.h"
#include "security/credential_store.h"
#include "security/encrypt_password.h"
#include "transfer/directory_task.h"
#include "transfer/file_task.h"

namespace zeph::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadUsage =
    "zeph upload LOCAL... REMOTE_DIR [--encrypt] [--password-stdin] [--overwrite|--skip-existing] "
    "[--merge] [--detach]";
constexpr const char* kDownloadUsage =
    "zeph download REMOTE... LOCAL_DIR [--overwrite|--skip-existing] [--merge] [--detach]";
constexpr const char* kTransfersUsage =
    "zeph transfers [list] | run | resume ID...|--all | pause ID...|--all | cancel ID... | "
    "remove ID... | clear-completed | show ID";

// Always returns kExitUsage. ParseArgs ignores that value and returns false instead.
int Usage(const char* command, const char* usage, const std::string& why) {
  std::fprintf(stderr, "zeph %s: %s\nUsage: %s\n", command, why.c_str(), usage);
  return kExitUsage;
}

struct TransferArgs {
  // Non-option arguments in their order. The last one is the destination, and the others are the
  // sources.
  std::vector<std::string> words;
  Decisions decisions;
  bool encrypt = false;
  bool passwordStdin = false;
  bool detach = false;
  bool all = false;
  bool help = false;
};

// Parses the words and flags; prints the usage error and returns false on a bad one.
bool ParseArgs(const char* command, const char* usage, const std::vector<std::string>& args,
               bool uploadFlags, bool allFlag, TransferArgs* out) {
  bool onlyWords = false;
  for (const auto& a : args) {
    // After "--" every argument is a word even if it starts with '-'. A lone "-" and an empty
    // argument are words too.
    if (onlyWords || a.empty() || a[0] != '-' || a == "-") {
      out->words.push_back(a);
    } else if (a == "--") {
      onlyWords = true;
    } else if (a == "--overwrite") {
      out->decisions.overwrite = true;
    } else if (a == "--skip-existing") {
      out->decisions.skip = true;
    } else if (a == "--merge") {
      out->decisions.merge = true;
    } else if (a == "--detach") {
      out->detach = true;
    } else if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (uploadFlags && a == "--encrypt") {
      out->encrypt = true;
    } else if (uploadFlags && a == "--password-stdin") {
      out->passwordStdin = true;
    } else if (allFlag && a == "--all") {
      out->all = true;
    } else {
      Usage(command, usage, "unknown option '" + a + "'");
      return false;
    }
  }
  // The conflict checks run after the loop, so the order of the flags does not matter.
  if (out->decisions.overwrite && out->decisions.skip) {
    Usage(command, usage, "--overwrite and --skip-existing exclude each other");
    return false;
  }
  if (out->passwordStdin && !out->encrypt) {
    Usage(command, usage, "--password-stdin goes with --encrypt");
    return false;
  }
  return true;
}

// An absolute, normal path without a trailing "/".
fs::path LocalPathOf(const std::string& text) {
  fs::path p = fs::absolute(fs::path(text)).lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename: "/tmp/a/" stays "/tmp/a/"
  // and is cut here to "/tmp/a".
  if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

std::int64_t FileTimeOf(const struct timespec& t) {
  // kUnixEpoch is the start of 1970 in 100-ns units since 1601. tv_sec 1 with tv_nsec 500 gives
  // kUnixEpoch + 10,000,005.
  constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
  return kUnixEpoch + static_cast<std::int64_t>(t.tv_sec) * 10000000LL + t.tv_nsec / 100;
}

Status LocalFileRecord(TransferSession& session, const fs::path& p, ItemInfo* item) {
  struct stat st {};
  // stat follows symbolic links, so size and time are those of the target. A path that cannot be
  // read yields kFileNotFound.
  if (::stat(p.c_str(), &st) != 0) return kFileNotFound;
  item->name = p.filename().string();
  // The record's path is the store path of the parent folder with the file name appended.
  item->path = session.shell().StorePathOf(p.parent_path().string());
  item->path.append(item->name);
  item->size = static_cast<std::int64_t>(st.st_size);
  item->modifyTime = FileTimeOf(st.st_mtim);
  return kOk;
}

Status LocalFolderRecord(TransferSession& session, const fs::path& p, ContainerInfo* folder) {
  // A folder record comes from the local store's listing, not from stat.
  return FindStoreFolder(session.local(), session.shell().StorePathOf(p.string()), folder);
}

// The password of an encrypted upload: standard input, else the stored default, else asked
// on the terminal. -1 with `password` set, else the exit code.
int ChoosePassword(TransferSession& session, bool fromStdin, std::string* password) {
  const char* command = session.command();
  // Priority order: standard input when the flag is given, then the stored default for this
  // identity if it is non-empty, then the terminal. The stored password returns at once and skips
  // the length check below.
  if (fromStdin) {
    PasswordRead r = ReadPasswordLine(password);
    if (r == PasswordRead::kInterrupted) return kExitInterrupted;
    if (r != PasswordRead::kOk) {
      std::fprintf(stderr, "zeph %s: cannot read the password from standard input\n", command);
      return kExitFailed;
    }
  } else if (auto stored = session.context().credentials().ReadDefaultEncryptPassword(
                 session.session().Identity());
             stored && !stored->empty()) {
    *password = std::move(*stored);
    return -1;
  } else if (::isatty(STDIN_FILENO) == 1) {
    std::string again;
    PasswordRead r = AskPassword("Encryption password: ", password);
    // The second prompt runs only when the first succeeded. An interrupt at either prompt returns
    // 130.
    if (r == PasswordRead::kOk) r = AskPassword("Repeat the encryption password: ", &again);
    if (r == PasswordRead::kInterrupted) return kExitInterrupted;
    if (r != PasswordRead::kOk) return kExitFailed;
    const bool same = again == *password;
    WipeText(again);
    if (!same) {
      std::fprintf(stderr, "zeph %s: the two passwords differ\n", command);
      return kExitFailed;
    }
  } else {
    std::fprintf(stderr,
                 "zeph %s: --encrypt needs a password: pass --password-stdin and write it to "
                 "standard input\n",
                 command);
    return kExitUsage;
  }
  // Both arguments are the same text because the confirmation was already compared. A nonzero
  // result is reported with the 6 to 256 characters message, and the text is wiped.
  if (CheckNewEncryptPassword(*password, *password) != 0) {
    std::fprintf(stderr, "zeph %s: the encryption password must have 6 to 256 characters\n",
                 command);
    WipeText(*password);
    return kExitFailed;
  }
  // Returns -1 rather than 0 because 0 is kExitOk, a real exit code. Callers treat any value of 0
  // or more as the code to exit with.
  return -1;
}

// Saved Waiting (not started): says how to run them; the ids on standard output.
int Detached(TransferSession& session, const std::vector<std::int32_t>& ids) {
  // In JSON mode the family records are printed; otherwise one id per line. The notice goes to
  // standard error, so a script can read the ids from standard output.
  if (session.app().options().json) {
    PrintFamiliesJson(session.manager(), ids);
  } else {
    for (std::int32_t id : ids) std::printf("%d\n", id);
  }
  if (!session.app().options().quiet)
    std::fprintf(stderr, "zeph %s: queued; 'zeph transfers run' runs the waiting transfers\n",
                 session.command());
  return kExitOk;
}

}  // namespace

int RunUploadCommand(CliApp& app, const std::vector<std::string>& args) {
  TransferArgs a;
  // Upload flags are on and --all is off for this command.
  if (!ParseArgs("upload", kUploadUsage, args, true, false, &a)) return kExitUsage;
  if (a.help) {
    std::printf("Usage: %s\n", kUploadUsage);
    return kExitOk;
  }
  if (a.words.size() < 2) return Usage("upload", kUploadUsage, "name the local files or folders and the remote folder");
  RemotePath target;
  std::string error;
  if (!ParseRemotePath(a.words.back(), &target, &error)) return Usage("upload", kUploadUsage, error);
  if (target.IsTop()) return Usage("upload", kUploadUsage, "the remote folder must lie in a space (\"/My Disk/...\")");
  std::vector<fs::path> locals;
  // Every word but the last is a local source. Each is checked before the session opens, so a
  // missing file fails without connecting.
  for (std::size_t i = 0; i + 1 < a.words.size(); ++i) {
    fs::path p = LocalPathOf(a.words[i]);
    std::error_code ec;
    auto st = fs::status(p, ec);
    // Anything that is neither a regular file nor a folder, such as a socket or a dangling link,
    // is refused.
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      std::fprintf(stderr, "zeph upload: %s: no such file or folder\n", a.words[i].c_str());
      return kExitFailed;
    }
    locals.push_back(std::move(p));
  }

  TransferSession session(app, "upload");
  if (!session.Open()) return kExitFailed;
  std::string password;
  // The password is settled before the session connects, so any prompt comes first.
  if (a.encrypt) {
    int code = ChoosePassword(session, a.passwordStdin, &password);
    if (code >= 0) return code;
  }
  // The first callback captures password by reference, so it returns whatever the string holds at
  // call time. CreateFamily consults it (a null family is reported as a missing password), which
  // is why the wipe comes only after the loop.
  EncryptPasswordChooser chooser([&]() -> std::optional<std::string> { return password; },
                                 [] { return EncryptPasswordChooser::Answer{}; });
  ContainerInfo remoteFolder;
  DataStore* space = nullptr;
  // Resolves the space and the target folder while connected. A path in no signed-in space gives
  // kFileNotFound.
  Status s = session.Connect([&](VelmorSignedInSpaces& spaces) {
    space = spaces.SpaceForPath(target.SpaceRootPath());
    if (!space) return kFileNotFound;
    return FindStoreFolder(*space, target.FolderPath(), &remoteFolder);
  });
  if (Failed(s)) {
    WipeText(password);
    return session.context().Fail(target.FolderPath(), s);
  }
  if (Failed(s = session.LoadStored())) {
    WipeText(password);
    PrintFailure("upload", "the transfer list", s);
    return kExitFailed;
  }
  TaskManager& manager = session.manager();
  const bool encrypt = a.encrypt;
  // The encryption flag is copied into the closure, so the manager does not depend on `a` staying
  // alive.
  manager.SetUploadEncryption([encrypt] { return encrypt; }, &chooser);

  std::vector<std::int32_t> ids;
  for (const fs::path& p : locals) {
    const bool folder = fs::is_directory(p);
    ItemInfo file;
    ContainerInfo dir;
    s = folder ? LocalFolderRecord(session, p, &dir) : LocalFileRecord(session, p, &file);
    if (Failed(s)) {
      PrintFailure("upload", p.string(), s);
      WipeText(password);
      return kExitFailed;
    }
    // Points at whichever record was filled above, so CreateFamily takes one pointer for both
    // kinds.
    ObjectInfo* item = folder ? static_cast<ObjectInfo*>(&dir) : static_cast<ObjectInfo*>(&file);
    auto family = manager.CreateFamily(manager.NextFamilyId(), &session.local(), p.string(), space,
                                       target.FolderPath(), item, FamilyKind::kUpload);
    if (!family) {
      std::fprintf(stderr, "zeph upload: %s: no encryption password was given\n", p.c_str());
      WipeText(password);
      return kExitFailed;
    }
    // The command's overwrite, skip and merge choices are set on each family before its task is
    // pushed.
    a.decisions.Apply(*family);
    if (folder)
      family->PushBack(std::make_unique<DirectoryTask>(manager.NextTaskId(), family.get(), manager,
                                                       dir, remoteFolder));
    else
      family->PushBack(std::make_unique<FileTask>(manager.NextTaskId(), family.get(), manager,
                                                  file, remoteFolder));
    // The id is read before the family is moved into AddFamily, after which the pointer is empty.
    const std::int32_t id = family->id();
    if (Failed(s = manager.AddFamily(std::move(family), false))) {
      PrintFailure("upload", p.string(), s);
      WipeText(password);
      return kExitFailed;
    }
    ids.push_back(id);
  }
  WipeText(password);
  // Returning before Start leaves the families saved as waiting, for a later 'zeph transfers run'.
  if (a.detach) return Detached(session, ids);
  if (Failed(s = session.Start())) {
    PrintFailure("upload", "the transfer engine", s);
    return kExitFailed;
  }
  return RunFamilies(session, ids, a.decisions);
}

int RunDownloadCommand(CliApp& app, const std::vector<std::string>& args) {
  TransferArgs a;
  if (!ParseArgs("download", kDownloadUsage, args, false, false, &a)) return kExitUsage;
  if (a.help) {
    std::printf("Usage: %s\n", kDownloadUsage);
    return kExitOk;
  }
  if (a.words.size() < 2)
    return Usage("download", kDownloadUsage, "name the remote files or folders and the local folder");
  std::vector<RemotePath> sources;
  for (std::size_t i = 0; i + 1 < a.words.size(); ++i) {
    RemotePath p;
    std::string error;
    if (!ParseRemotePath(a.words[i], &p, &error)) return Usage("download", kDownloadUsage, error);
    // A whole space cannot be downloaded; only items inside one can.
    if (p.IsTop() || p.IsSpaceRoot())
      return Usage("download", kDownloadUsage, "name a file or folder inside a space, not a whole space");
    sources.push_back(std::move(p));
  }
  const fs::path localDir = LocalPathOf(a.words.back());
  std::error_code ec;
  // The destination must already exist as a folder; it is not created.
  if (!fs::is_directory(localDir, ec)) {
    std::fprintf(stderr, "zeph download: %s: no such folder\n", a.words.back().c_str());
    return kExitFailed;
  }

  TransferSession session(app, "download");
  if (!session.Open()) return kExitFailed;
  std::vector<std::unique_ptr<ObjectInfo>> objects;
  std::vector<DataStore*> stores;
  std::string subject;
  Status s = session.Connect([&](VelmorSignedInSpaces& spaces) {
    // Both lists are cleared first, so each call of the callback starts from empty lists.
    objects.clear();
    stores.clear();
    for (const RemotePath& p : sources) {
      // subject is updated for each source, so a failure message names the source that failed.
      subject = p.ParentPath() + p.Name();
      DataStore* space = spaces.SpaceForPath(p.SpaceRootPath());
      if (!space) return kFileNotFound;
      std::unique_ptr<ObjectInfo> object;
      Status found = FindStoreChild(*space, p.ParentPath(), p.Name(), &object);
      if (Failed(found)) return found;
      objects.push_back(std::move(object));
      stores.push_back(space);
    }
    return kOk;
  });
  if (Failed(s)) return session.context().Fail(subject, s);
  ContainerInfo localFolder;
  if (Failed(s = LocalFolderRecord(session, localDir, &localFolder))) {
    PrintFailure("download", localDir.string(), s);
    return kExitFailed;
  }
  if (Failed(s = session.LoadStored())) {
    PrintFailure("download", "the transfer list", s);
    return kExitFailed;
  }
  TaskManager& manager = session.manager();
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ObjectInfo& object = *objects[i];
    // The fetched object's type decides whether a folder or a file task is built.
    const bool folder = object.type() == ObjectType::kContainer;
    const std::string sourcePath =
        folder ? sources[i].FolderPath() : sources[i].ParentPath() + sources[i].Name();
    auto family = manager.CreateFamily(manager.NextFamilyId(), stores[i], sourcePath,
                                       &session.local(), localDir.string(), &object,
                                       FamilyKind::kDownload);
    if (!family) {
      // CreateFamily gives no status, so its failure is reported as the generic kFail.
      PrintFailure("download", sourcePath, kFail);
      return kExitFailed;
    }
    a.decisions.Apply(*family);
    if (folder)
      family->PushBack(std::make_unique<DirectoryTask>(manager.NextTaskId(), family.get(), manager,
                                                       static_cast<ContainerInfo&>(object),
                                                       localFolder));
    else
      family->PushBack(std::make_unique<FileTask>(manager.NextTaskId(), family.get(), manager,
                                                  static_cast<ItemInfo&>(object), localFolder));
    const std::int32_t id = family->id();
    if (Failed(s = manager.AddFamily(std::move(family), false))) {
      PrintFailure("download", sourcePath, s);
      return kExitFailed;
    }
    ids.push_back(id);
  }
  if (a.detach) return Detached(session, ids);
  if (Failed(s = session.Start())) {
    PrintFailure("download", "the transfer engine", s);
    return kExitFailed;
  }
  return RunFamilies(session, ids, a.decisions);
}

}  // namespace zeph::cli
