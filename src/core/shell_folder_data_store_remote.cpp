/*
 * Serves the local computer's folders and files through the data-store interface by overriding the
 * Sync methods of the pool-backed base class. ShellTree resolves each store path to the virtual
 * desktop, the computer node, or a file-system path. Listing a folder stores a snapshot of its
 * file names in a small most-recent-first cache keyed by disk path, and later page requests read
 * from that snapshot so that positions match the count returned earlier. Downloads go CreateItem,
 * then WriteItem, then CompleteItem, and the data lies under NAME.tmp until the last step renames
 * it.
 */
#include "core/shell_folder_data_store_remote.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/local_file.h"
#include "core/log_mgr.h"
#include "platform/settings_store.h"
#include "string_table.h"

namespace zeph {

namespace {

// File times here count 100-nanosecond ticks. This is the tick count at the Unix epoch: ToFileTime
// adds it and CompleteItemSync subtracts it again.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
// Upper bound on cached folder listings; StoreSnapshot drops the least recently used one beyond
// it.
constexpr size_t kMaxSnapshots = 16;
const char kTag[] = "ShellFolderDataStoreRemote";

// Converts seconds and nanoseconds to ticks. For example, sec = 2 and nsec = 350 give
// kUnixEpochAsFileTime + 20000000 + 3, with the sub-tick remainder truncated.
std::int64_t ToFileTime(std::int64_t sec, std::int64_t nsec) {
  return kUnixEpochAsFileTime + sec * 10000000LL + nsec / 100;
}

// Matches the ".tmp" suffix case-insensitively. The name must be longer than the suffix, so a file
// called just ".tmp" is never taken for an unfinished download.
bool EndsWithTmp(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tmp") == 0;
}

// Looks only at the last dot, case-insensitively: "a.tar.LOCK" matches and "a.lock.txt" does not.
// A name that is exactly ".lock" also matches.
bool HasLockExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && strcasecmp(name.c_str() + dot, ".lock") == 0;
}

// Tries a non-empty $HOME first, then the password-database entry of the real user ID, and finally
// "/".
std::string DefaultHome() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool LessNoCase(const std::string& a, const std::string& b) {
  // Orders without regard to case and breaks ties bytewise, so "A" and "a" still have a strict
  // order. Under this order "B" sorts after "a".
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// A rename that never replaces an existing target.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the call fails with EEXIST instead of overwriting, and callers test for
  // that errno.
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// Returns the parent of a path: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// options_ is declared before rootName_ and tree_, so the later initializers read the moved-in
// options. Reordering these members would make them read a moved-from object.
ShellFolderDataStoreRemote::ShellFolderDataStoreRemote(ShellFolderOptions options)
    : DataStoreRemoteImplBase(options.pool),
      options_(std::move(options)),
      rootName_(options_.rootName),
      tree_(options_.homeDir.empty() ? DefaultHome() : options_.homeDir, options_.mountsFile) {
  // An empty option falls back to string-table entry 149, and if that is empty too, to "Desktop".
  if (rootName_.empty()) rootName_ = LoadString(149);
  if (rootName_.empty()) rootName_ = "Desktop";
}

// Runs in the destructor body, so it happens while tree_, options_ and the snapshot cache still
// exist.
ShellFolderDataStoreRemote::~ShellFolderDataStoreRemote() { ShutdownQueuedCalls(); }

Status ShellFolderDataStoreRemote::InitializeRoot(Container& root) {
  root.info.name = rootName_;
  // An empty store path marks the root of the tree.
  root.info.path.clear();
  root.info.privilege = 0xFFFF;
  root.info.iconIndex = -1;
  root.info.selectedIconIndex = -1;
  return kOk;
}

bool ShellFolderDataStoreRemote::ShowHidden() const {
  // An explicit option wins. Otherwise the user setting is read on every call, so a change takes
  // effect at the next listing.
  if (options_.showHiddenFiles) return *options_.showHiddenFiles;
  return SettingsStore::ForScope(SettingsScope::kUser)
             .GetText("SOFTWARE\\VelmorDataSMB", "ShowHiddenFiles", "") == "1";
}

Status ShellFolderDataStoreRemote::FileSystemPath(const std::string& storePath,
                                                  std::string* fsPath) const {
  ShellTree::Resolved where;
  Status s = tree_.Resolve(storePath, &where);
  if (Failed(s)) return s;
  // Virtual folders resolve successfully but have no disk path, hence kFileNotFound here. The
  // create methods turn this into kAccessDenied.
  if (where.kind != ShellTree::Kind::kFileSystem) return kFileNotFound;
  *fsPath = where.fsPath;
  return kOk;
}

std::string ShellFolderDataStoreRemote::StorePathOf(const std::string& fsFolder) const {
  std::string path = fsFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string& home = tree_.home();
  std::string rest;
  std::string base;
  // A prefix counts only when it ends at a component boundary. With home "/home/u", "/home/u/x" is
  // inside home, while "/home/user2" is not and goes under the root volume.
  if (path == home || (path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')) {
    base = tree_.homeName() + "/";
    rest = path.substr(home.size());
  } else {
    // Any path outside home is addressed through the computer node and the display name of the
    // volume mounted at "/". The full absolute path follows below it.
    base = std::string(ShellTree::ComputerName()) + "/" + ShellTree::VolumeDisplayName("/") + "/";
    rest = path;
  }
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  if (!rest.empty()) rest += "/";
  return base + rest;
}

// --- listing

Status ShellFolderDataStoreRemote::Enumerate(const std::string& fsDir, bool belowBase,
                                             std::vector<FolderEntry>* folders,
                                             Snapshot* files) const {
  // Below a home or volume base, a symbolic link as the last component is refused; at a base
  // itself the link is followed. ELOOP from the refusal is reported as ENOTDIR.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (belowBase ? O_NOFOLLOW : 0);
  int fd = open(fsDir.c_str(), flags);
  if (fd < 0) return StatusFromErrno(errno == ELOOP ? ENOTDIR : errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return StatusFromErrno(err);
  }
  bool hidden = ShowHidden();
  std::vector<std::string> regular;
  // readdir returns null both at the end and on error. Clearing errno first lets the check after
  // the loop tell the two apart.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    // Skips "." and "..", and skips other dot-names unless hidden files are shown. The hidden
    // setting is read once per enumeration.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (n[0] == '.' && !hidden) continue;
    unsigned char type = e->d_type;
    // Some file systems report no entry type. fstatat without following links keeps a link from
    // counting as a file or folder, and an entry that vanished meanwhile is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (folders) folders->push_back({n});
    } else if (type == DT_REG) {
      regular.emplace_back(n);
    }
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return StatusFromErrno(err);

  // Sorts bytewise first so that binary_search below can look up the final name of each ".tmp"
  // file.
  std::sort(regular.begin(), regular.end());
  if (files) {
    files->files.reserve(regular.size());
    for (auto& fsName : regular) {
      FileEntry entry;
      entry.name = fsName;
      // For example, with "r.bin.tmp" and no "r.bin", the entry is listed as "r.bin" and marked
      // unfinished. If "r.bin" exists as well, both are listed under their own names.
      if (EndsWithTmp(fsName)) {
        std::string finalName = fsName.substr(0, fsName.size() - 4);
        if (!std::binary_search(regular.begin(), regular.end(), finalName)) {
          entry.name = std::move(finalName);
          entry.unfinished = true;
        }
      }
      entry.fsName = std::move(fsName);
      files->files.push_back(std::move(entry));
    }
    // Re-sorts by listed name, because stripping ".tmp" can change where an entry belongs.
    std::stable_sort(files->files.begin(), files->files.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  }
  // Folders are ordered case-insensitively, whereas files are ordered bytewise.
  if (folders)
    std::sort(folders->begin(), folders->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return LessNoCase(a.name, b.name); });
  return kOk;
}

std::shared_ptr<const ShellFolderDataStoreRemote::Snapshot>
ShellFolderDataStoreRemote::CachedSnapshot(const std::string& fsDir) {
  // A hit is moved to the front, which keeps the least recently used entry at the back.
  std::lock_guard<std::mutex> lock(snapMu_);
  for (auto it = snapshots_.begin(); it != snapshots_.end(); ++it) {
    if (it->first == fsDir) {
      snapshots_.splice(snapshots_.begin(), snapshots_, it);
      return snapshots_.front().second;
    }
  }
  return nullptr;
}

void ShellFolderDataStoreRemote::StoreSnapshot(const std::string& fsDir,
                                               std::shared_ptr<const Snapshot> snap) {
  std::lock_guard<std::mutex> lock(snapMu_);
  // Replaces any earlier listing of the same folder, then evicts the oldest entry beyond
  // kMaxSnapshots. A caller holding the shared_ptr keeps an evicted snapshot alive.
  snapshots_.remove_if([&](const auto& e) { return e.first == fsDir; });
  snapshots_.emplace_front(fsDir, std::move(snap));
  if (snapshots_.size() > kMaxSnapshots) snapshots_.pop_back();
}

Status ShellFolderDataStoreRemote::ListSubContainersAndItemCountSync(const ContainerInfo& folder,
                                                                     AsyncResult& r) {
  auto containers = std::make_shared<ContainerList>();
  // A child's store path is the parent's path plus the name plus "/".
  auto add = [&](const std::string& name, ContainerKind kind, std::int32_t privilege) {
    auto c = std::make_unique<Container>();
    c->info.name = name;
    c->info.path = folder.path + name + "/";
    c->info.spaceKind = kind;
    c->info.privilege = privilege;
    containers->push_back(std::move(c));
  };
  ShellTree::Resolved where;
  Status status = tree_.Resolve(folder.path, &where);
  std::int32_t fileCount = 0;
  if (Succeeded(status)) {
    switch (where.kind) {
      case ShellTree::Kind::kDesktop: {
        // The desktop always shows the home folder and the computer node in case-insensitive
        // order. The computer node gets kRoot with privilege 0x8000, and the home folder gets
        // kOrdinary with 0xFFFF.
        std::vector<std::string> names = {tree_.homeName(), ShellTree::ComputerName()};
        std::sort(names.begin(), names.end(), LessNoCase);
        for (const auto& n : names) {
          bool computer = n == ShellTree::ComputerName();
          add(n, computer ? ContainerKind::kRoot : ContainerKind::kOrdinary,
              computer ? 0x8000 : 0xFFFF);
        }
        break;
      }
      case ShellTree::Kind::kComputer:
        for (const auto& v : tree_.Volumes()) add(v.displayName, ContainerKind::kOrdinary, 0xFFFF);
        break;
      case ShellTree::Kind::kFileSystem: {
        std::vector<FolderEntry> folders;
        auto snap = std::make_shared<Snapshot>();
        // Links are followed only when this folder is itself a base. The fresh file list replaces
        // any cached one, so the count returned here matches later ListSubItems pages.
        status = Enumerate(where.fsPath, !where.isBase, &folders, snap.get());
        if (Succeeded(status)) {
          for (const auto& f : folders) add(f.name, ContainerKind::kOrdinary, 0xFFFF);
          fileCount = static_cast<std::int32_t>(snap->files.size());
          StoreSnapshot(where.fsPath, std::move(snap));
        } else {
          LogError("Shell::ListSubContainersAndItemCount",
                   " container.uri = %s path = %s error = %08X", folder.path.c_str(),
                   where.fsPath.c_str(), static_cast<unsigned>(status));
        }
        break;
      }
    }
  } else {
    LogError("Shell::ListSubContainersAndItemCount", "  error = %08X",
             static_cast<unsigned>(status));
  }
  // Only a complete result is published; on any failure r is left unset.
  if (Failed(status)) return status;
  r.SetValue(ListSubContainersTuple{kOk, containers, fileCount});
  return kOk;
}

Status ShellFolderDataStoreRemote::ListSubItemsSync(const ContainerInfo& folder,
                                                    std::int32_t first, std::int32_t count,
                                                    ItemSortOrder, AsyncResult& r) {
  auto page = std::make_shared<ItemList>();
  ShellTree::Resolved where;
  Status status = tree_.Resolve(folder.path, &where);
  if (Failed(status)) {
    LogError("Shell::ListSubItems", "  error = %08X", static_cast<unsigned>(status));
    return status;
  }
  // Virtual folders hold no files, and a negative start or a non-positive count asks for nothing.
  // All of these cases return an empty page with kOk. The sort-order argument is not consulted.
  if (where.kind == ShellTree::Kind::kFileSystem && first >= 0 && count > 0) {
    auto snap = CachedSnapshot(where.fsPath);
    // If there is no cached listing, because the folder was never listed or its entry was evicted,
    // the folder is read again and cached. Positions may then differ from an earlier count.
    if (!snap) {
      auto fresh = std::make_shared<Snapshot>();
      status = Enumerate(where.fsPath, !where.isBase, nullptr, fresh.get());
      if (Failed(status)) {
        LogError("Shell::ListSubItems", " container.uri = %s path = %s error = %08X",
                 folder.path.c_str(), where.fsPath.c_str(), static_cast<unsigned>(status));
        return status;
      }
      StoreSnapshot(where.fsPath, fresh);
      snap = fresh;
    }
    // The directory descriptor lets statx resolve each on-disk name relative to the folder.
    // LocalFile holds the descriptor for the rest of the scope.
    int dirFd = open(where.fsPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return StatusFromErrno(errno);
    LocalFile dirHolder(dirFd);
    // The range is clamped to the snapshot. For example, first = 10 and count = 5 over 12 files
    // give entries 10 and 11, and a first past the end gives an empty page.
    size_t end = std::min(snap->files.size(), static_cast<size_t>(first) + static_cast<size_t>(count));
    for (size_t i = static_cast<size_t>(first); i < end; ++i) {
      const FileEntry& e = snap->files[i];
      auto item = std::make_unique<Item>();
      ItemInfo& info = item->info;
      info.name = e.name;
      info.path = folder.path + e.name;
      // Unfinished downloads are flagged so that OpenFile and WriteItemSync look for NAME.tmp.
      info.inState1 = e.unfinished ? 1 : 0;
      info.encryption = HasLockExtension(e.name) ? EncryptionMark::kEncrypted : EncryptionMark::kPlain;
      // A file that went away since the listing keeps its place (positions must agree with
      // the count) with size and times 0; opening it reports it missing.
      struct statx sx;
      if (statx(dirFd, e.fsName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) == 0) {
        info.size = static_cast<std::int64_t>(sx.stx_size);
        info.modifyTime = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        // Uses the change time when the file system reports no birth time.
        const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
        info.uploadTime = ToFileTime(born.tv_sec, born.tv_nsec);
      }
      page->push_back(std::move(item));
    }
  }
  r.SetValue(ListSubItemsTuple{kOk, page});
  return kOk;
}

// --- folders

Status ShellFolderDataStoreRemote::CreateContainerSync(const ContainerInfo& parent,
                                                       const ContainerInfo& newFolder,
                                                       AsyncResult& r) {
  if (!IsSafeName(newFolder.name)) return kInvalidName;
  std::string dir;
  Status s = FileSystemPath(parent.path, &dir);
  // Virtual parents, such as the desktop, refuse new folders with kAccessDenied.
  if (Failed(s)) return s == kFileNotFound ? kAccessDenied : s;
  // Avoids a double slash when the parent is "/".
  std::string path = (dir == "/" ? dir : dir + "/") + newFolder.name;
  // The 0777 mode is narrowed by the process umask.
  if (mkdir(path.c_str(), 0777) != 0) {
    // An existing entry that is not a folder maps to Win32 code 183; every other failure maps
    // through errno.
    int err = errno;
    struct stat st;
    // "Already exists" is success only when it is a folder (not a file or a link).
    if (err != EEXIST || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return err == EEXIST ? StatusFromWin32(183) : StatusFromErrno(err);
  }
  // Copies the requested record but uses the path built from the parent, and starts with no
  // children.
  auto c = std::make_shared<Container>(newFolder);
  c->info.path = parent.path + newFolder.name + "/";
  c->children.reset();
  r.SetValue(CreateContainerTuple{kOk, c});
  return kOk;
}

Status ShellFolderDataStoreRemote::DeleteContainerSync(const ContainerInfo& folder, AsyncResult& r) {
  ShellTree::Resolved where;
  Status s = tree_.Resolve(folder.path, &where);
  if (Failed(s) || where.kind != ShellTree::Kind::kFileSystem) return kInvalidArg;
  if (where.isBase) return kAccessDenied;  // never the home folder or a whole volume
  struct stat st;
  // lstat makes a link that points at a folder fail the S_ISDIR test, so only a real folder
  // reaches remove_all.
  if (lstat(where.fsPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kInvalidArg;
  std::error_code ec;
  std::filesystem::remove_all(where.fsPath, ec);  // does not follow links
  // Any removal error is reported as kAccessDenied, even though part of the tree may already be
  // removed.
  if (ec) return kAccessDenied;
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

Status ShellFolderDataStoreRemote::RenameContainerSync(const ContainerInfo& folder,
                                                       const std::string& newName, AsyncResult& r) {
  if (!IsSafeName(newName)) return kInvalidName;
  ShellTree::Resolved where;
  Status s = tree_.Resolve(folder.path, &where);
  if (Failed(s) || where.kind != ShellTree::Kind::kFileSystem) return kInvalidArg;
  if (where.isBase) return kAccessDenied;
  // The folder stays in the same parent. Any rename failure, not only an existing target, reports
  // kFileExists.
  if (RenameNoReplace(where.fsPath, DirName(where.fsPath) + "/" + newName) != 0) return kFileExists;
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

// --- files

Status ShellFolderDataStoreRemote::FilePath(const ItemInfo& file, std::string* fsPath) const {
  // Folder paths end in "/", so an empty path or one with a trailing slash cannot name a file.
  if (file.path.empty()) return kInvalidArg;
  if (file.path.back() == '/') return kInvalidArg;
  ShellTree::Resolved where;
  Status s = tree_.Resolve(file.path, &where);
  if (Failed(s)) return s;
  // Virtual nodes and base folders are never treated as files.
  if (where.kind != ShellTree::Kind::kFileSystem || where.isBase) return kInvalidArg;
  *fsPath = std::move(where.fsPath);
  return kOk;
}

Status ShellFolderDataStoreRemote::OpenFile(const ItemInfo& file, bool write, int* fd) const {
  std::string path;
  Status s = FilePath(file, &path);
  if (Failed(s)) return s;
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
  // The name matching inState1 is tried first and the other one second, so a record whose state is
  // out of date still finds its data.
  std::string first = file.inState1 ? path + ".tmp" : path;
  std::string second = file.inState1 ? path : path + ".tmp";
  int f = open(first.c_str(), flags);
  int err = errno;
  // Busy files and refused access have no second try: the same would refuse again.
  if (f < 0 && err != EBUSY && err != ETXTBSY && err != EACCES && err != EPERM) {
    f = open(second.c_str(), flags);
    err = errno;
  }
  if (f < 0) {
    // After the second try, EROFS also counts as a refusal. Every other failure, including ELOOP
    // from a link, is reported as kFileNotFound.
    bool refused = err == EBUSY || err == ETXTBSY || err == EACCES || err == EPERM || err == EROFS;
    return refused ? kAccessDenied : kFileNotFound;
  }
  struct stat st;
  // Only regular files are handed out; anything else opened by that name is closed and reported as
  // missing.
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(f);
    return kFileNotFound;
  }
  *fd = f;
  return kOk;
}

Status ShellFolderDataStoreRemote::CreateItemSync(const ContainerInfo& parent, const ItemInfo& file,
                                                  std::int32_t overwrite, AsyncResult& r) {
  if (!IsSafeName(file.name)) return kInvalidName;
  // A negative size is refused, since the size is reserved on disk below.
  if (file.size < 0) return kInvalidArg;
  std::string dir;
  Status s = FileSystemPath(parent.path, &dir);
  if (Failed(s)) return s == kFileNotFound ? kAccessDenied : s;
  std::string path = (dir == "/" ? dir : dir + "/") + file.name;
  std::string tmp = path + ".tmp";
  struct stat st;
  // An existing final file blocks creation unless overwrite is set. With overwrite it is unlinked,
  // but a folder of that name is refused.
  if (lstat(path.c_str(), &st) == 0) {
    if (!overwrite) return kFileExists;
    if (S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0) return kAccessDenied;
  }
  // A leftover ".tmp" from an earlier attempt is removed so that O_EXCL below can create a fresh
  // one.
  if (lstat(tmp.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || unlink(tmp.c_str()) != 0))
    return kAccessDenied;
  // O_EXCL together with O_NOFOLLOW makes the open fail rather than reuse any entry, including a
  // link, that appeared in between.
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    LogWarn(kTag, "CreateItem %s: %s", tmp.c_str(), ErrnoText(errno).c_str());
    return kCreateFileFailed;
  }
  LocalFile holder(fd);
  // Reserve the whole size now, so that a full disk shows here and not half-way through.
  int err = file.size > 0 ? posix_fallocate(fd, 0, file.size) : 0;
  // posix_fallocate returns its error instead of setting errno. On file systems without support,
  // ftruncate sets the size without reserving blocks.
  if (err == EOPNOTSUPP || err == EINVAL) err = ftruncate(fd, file.size) == 0 ? 0 : errno;
  if (err != 0) {
    LogWarn(kTag, "CreateItem %s: %s", tmp.c_str(), ErrnoText(err).c_str());
    // The holder is released before the partial ".tmp" is unlinked.
    holder.reset();
    unlink(tmp.c_str());
    return kCreateFileFailed;
  }
  auto item = std::make_shared<Item>(file);
  // The path is rebuilt from the parent's path, whatever path the incoming record carries.
  item->info.path = parent.path + file.name;
  item->info.inState1 = 1;  // the data lies in ".tmp" until CompleteItem
  r.SetValue(CreateItemTuple{kOk, item});
  return kOk;
}

Status ShellFolderDataStoreRemote::OpenItemSync(const ItemInfo& file, std::int32_t mode,
                                                AsyncResult& r) {
  int fd = -1;
  // Any mode other than kOpenRead opens the file for reading and writing.
  Status s = OpenFile(file, mode != kOpenRead, &fd);
  if (Failed(s)) return s;
  auto handle = std::make_shared<LocalFile>(fd);
  struct stat st;
  // A disk size that differs from the record's size is reported as kFileNotFound. By this point
  // handle already owns the descriptor.
  if (fstat(fd, &st) != 0 || st.st_size != file.size) return kFileNotFound;
  // The shared handle is passed as std::any.
  r.SetValue(OpenItemTuple{kOk, std::any(handle), std::string()});
  return kOk;
}

Status ShellFolderDataStoreRemote::ReadItemSync(const ItemInfo& file, std::int64_t offset,
                                                std::int32_t length, AsyncResult& r) {
  // A length of 0 reads nothing and returns an empty buffer. The file is opened anew on every
  // call.
  if (offset < 0 || length < 0) return kInvalidArg;
  int fd = -1;
  Status s = OpenFile(file, false, &fd);
  if (Failed(s)) return s;
  LocalFile holder(fd);
  auto buffer = std::make_shared<Buffer>(static_cast<size_t>(length));
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop continues at offset + done and retries on
  // EINTR.
  while (done < buffer->size()) {
    ssize_t n = pread(fd, buffer->data() + done, buffer->size() - done,
                      static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatusFromErrno(errno);
    if (n == 0) return kUnexpected;  // the file is shorter than asked
    done += static_cast<size_t>(n);
  }
  r.SetValue(ReadItemTuple{kOk, buffer});
  return kOk;
}

Status ShellFolderDataStoreRemote::WriteItemSync(const ItemInfo& file, Buffer& data,
                                                 std::int64_t offset, std::int32_t length,
                                                 AsyncResult& r) {
  // Writes the first length bytes of data; a length larger than the buffer is refused.
  if (offset < 0 || length < 0 || static_cast<size_t>(length) > data.size()) return kInvalidArg;
  std::string path;
  Status s = FilePath(file, &path);
  if (Failed(s)) return s;
  // Unlike OpenFile there is no fallback: the write goes only to the name that matches inState1.
  if (file.inState1) path += ".tmp";
  int fd = -1;
  // Makes up to 10 attempts 100 ms apart, about one second in all, for errors that may clear. Any
  // other error stops the attempts at once.
  for (int attempt = 0; attempt < 10; ++attempt) {
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) break;
    int err = errno;
    bool transient = err == EINTR || err == EAGAIN || err == EBUSY || err == ETXTBSY ||
                     err == EMFILE || err == ENFILE;
    if (!transient) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (fd < 0) return kOpenForWriteFailed;
  LocalFile holder(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kOpenForWriteFailed;
  size_t done = 0;
  auto total = static_cast<size_t>(length);
  // pwrite may write only part of the data, so the loop advances the buffer position and the file
  // offset by what was written.
  while (done < total) {
    ssize_t n = pwrite(fd, data.data() + done, total - done,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatusFromErrno(errno);
    done += static_cast<size_t>(n);
  }
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

Status ShellFolderDataStoreRemote::CompleteItemSync(const ItemInfo& file, std::int32_t overwrite,
                                                    AsyncResult& r) {
  // Only an item whose data still lies in ".tmp" can be completed.
  if (!file.inState1) return kUnexpected;
  std::string path;
  Status s = FilePath(file, &path);
  if (Failed(s)) return s;
  std::string tmp = path + ".tmp";
  // The first rename never replaces. On EEXIST with overwrite set, the existing non-folder file is
  // unlinked and the rename is tried once more; if that also fails, the result is kFail.
  if (RenameNoReplace(tmp, path) != 0) {
    int err = errno;
    if (err != EEXIST) return StatusFromErrno(err);
    if (!overwrite) return kFileExists;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0)
      return kAccessDenied;
    if (RenameNoReplace(tmp, path) != 0) return kFail;
  }
  // Converts to ticks since the Unix epoch. For example, modifyTime = kUnixEpochAsFileTime + 15
  // gives t = 15, which is 0 s and 1500 ns.
  std::int64_t t = file.modifyTime - kUnixEpochAsFileTime;
  // A non-positive modifyTime leaves the file's modification time as the writes and rename left
  // it.
  if (file.modifyTime > 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // The access time is left unchanged; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t / 10000000LL);
    times[1].tv_nsec = static_cast<long>((t % 10000000LL) * 100);
    // Division truncates toward zero, so a time before the epoch gives a negative remainder. For
    // example, t = -5 becomes -1 s plus 999999500 ns.
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1000000000L;
      times[1].tv_sec -= 1;
    }
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

Status ShellFolderDataStoreRemote::DeleteItemSync(const ItemInfo& file, AsyncResult& r) {
  std::string path;
  Status s = FilePath(file, &path);
  if (Failed(s)) return s;
  // An unfinished download is only ever its ".tmp": a file under the final
  // name is someone else's (or a finished copy) and is never deleted for it.
  // A finished file whose data still lies in a leftover ".tmp" is found there.
  std::string first = file.inState1 ? path + ".tmp" : path;
  std::string second = file.inState1 ? first : path + ".tmp";
  struct stat st;
  // Uses the first name if it exists, otherwise the second. For an unfinished item both names are
  // the ".tmp", so a missing file is reported from errno.
  const std::string& target = lstat(first.c_str(), &st) == 0 ? first : second;
  if (lstat(target.c_str(), &st) != 0) return StatusFromErrno(errno);
  // Folders are refused.
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (unlink(target.c_str()) != 0) return StatusFromErrno(errno);
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

Status ShellFolderDataStoreRemote::RenameItemSync(const ItemInfo& file, const std::string& newName,
                                                  AsyncResult& r) {
  if (!IsSafeName(newName)) return kInvalidName;
  std::string path;
  Status s = FilePath(file, &path);
  if (Failed(s)) return s;
  // The file stays in the same folder. An unfinished item's ".tmp" is renamed to the new name plus
  // ".tmp", so it remains unfinished.
  std::string target = DirName(path) + "/" + newName;
  if (file.inState1) {
    path += ".tmp";
    target += ".tmp";
  }
  // A missing source gives kInvalidArg; any other failure, including an existing target, gives
  // kFileExists.
  if (RenameNoReplace(path, target) != 0) return errno == ENOENT ? kInvalidArg : kFileExists;
  r.SetValue(StatusTuple{kOk});
  return kOk;
}

}  // namespace zeph
