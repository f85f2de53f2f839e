// ShellFolderDataStoreRemote: the local computer as one more data store, so that it can be
// browsed beside the remote spaces and so that transfers read uploads from it and write
// downloads into it through IDataStoreRemote.
//
// Tree (see shell_tree.h): the root "Desktop" holds the home folder and "Computer"
// (spaceKind 3, privilege 0x8000); "Computer" holds the mounted volumes as
// "NAME (mount path)"; below them are the file-system folders. Store paths are made of
// display names: root "", a folder's path is its parent's path + name + "/", a file's its
// folder's path + name.
//
// Listing: sub-folders sorted by name without regard to case; files (regular files only:
// symbolic links, devices, pipes and sockets are neither files nor folders here) in byte
// order of their names. Hidden entries (names starting with ".") appear only when the user
// setting "ShowHiddenFiles" (key SOFTWARE\VelmorDataSMB) is "1". A file "NAME.tmp" is an
// unfinished download: it is listed as "NAME" with inState1 = 1 (unless a file NAME exists
// too; then it is listed as it is). A folder's file names are kept from its listing, so
// that the pages of ListSubItems agree with the count of ListSubContainersAndItemCount;
// each page reads the files' sizes and times afresh.
//
// Downloads: CreateItem makes "NAME.tmp" of the final size (inState1 = 1 on the returned
// item), WriteItem writes blocks into it, CompleteItem renames it to NAME and sets its
// modification time.
//
// Names: a name given to CreateContainer, CreateItem, RenameContainer or RenameItem must be
// a safe name (shell_tree.h), else kInvalidName before anything touches the disk; a file is
// always created in the folder it is created in, whatever path the record carries. Files are
// opened without following a link in their last component.
//
// Unsupported: MoveContainer, MoveItem, CopyItem and the sharing, link, code, log and
// stream operations return kNotImplemented and hand out nothing.
//
// Threads: every operation runs on the pool (DataStoreRemoteImplBase); the listing cache
// has its own mutex, held only for lookups and updates.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/data_store_remote_impl_base.h"
#include "core/shell_tree.h"

namespace zeph {

struct ShellFolderOptions {
  std::string rootName;      // empty: string 149 ("Desktop")
  std::string homeDir;       // empty: $HOME, else the password database's home
  std::string mountsFile = "/proc/self/mounts";
  std::optional<bool> showHiddenFiles;  // unset: the user setting "ShowHiddenFiles" == "1"
  ThreadPool* pool = nullptr;           // null: ThreadPool::Default()
};

class ShellFolderDataStoreRemote : public DataStoreRemoteImplBase {
 public:
  // Status codes of this store's own.
  static constexpr Status kCreateFileFailed = static_cast<Status>(0x80071B59u);
  static constexpr Status kOpenForWriteFailed = static_cast<Status>(0x80071F41u);

  explicit ShellFolderDataStoreRemote(ShellFolderOptions options = {});
  ~ShellFolderDataStoreRemote() override;

  Status InitializeRoot(Container& root) override;

  const ShellTree& tree() const { return tree_; }
  // The file-system path of a store path (see ShellTree::Resolve); kFileNotFound for the
  // virtual folders.
  Status FileSystemPath(const std::string& storePath, std::string* fsPath) const;
  // The store path of a file-system folder below the home folder or the root volume
  // ("/home/u/x" -> "<home name>/x/"; "/etc" -> "Computer/Root (/)/etc/").
  std::string StorePathOf(const std::string& fsFolder) const;

 protected:
  Status ListSubContainersAndItemCountSync(const ContainerInfo& folder, AsyncResult& r) override;
  Status ListSubItemsSync(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                          ItemSortOrder order, AsyncResult& r) override;
  Status CreateContainerSync(const ContainerInfo& parent, const ContainerInfo& newFolder,
                             AsyncResult& r) override;
  Status DeleteContainerSync(const ContainerInfo& folder, AsyncResult& r) override;
  Status RenameContainerSync(const ContainerInfo& folder, const std::string& newName,
                             AsyncResult& r) override;
  Status CreateItemSync(const ContainerInfo& parent, const ItemInfo& file,
                        std::int32_t overwrite, AsyncResult& r) override;
  Status OpenItemSync(const ItemInfo& file, std::int32_t mode, AsyncResult& r) override;
  Status DeleteItemSync(const ItemInfo& file, AsyncResult& r) override;
  Status RenameItemSync(const ItemInfo& file, const std::string& newName,
                        AsyncResult& r) override;
  Status CompleteItemSync(const ItemInfo& file, std::int32_t overwrite, AsyncResult& r) override;
  Status ReadItemSync(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                      AsyncResult& r) override;
  Status WriteItemSync(const ItemInfo& file, Buffer& data, std::int64_t offset,
                       std::int32_t length, AsyncResult& r) override;

 private:
  struct FileEntry {
    std::string fsName;   // the name on disk
    std::string name;     // the listed name (without ".tmp" for an unfinished download)
    bool unfinished = false;
  };
  struct Snapshot {
    std::vector<FileEntry> files;
  };
  struct FolderEntry {
    std::string name;
  };

  bool ShowHidden() const;
  // Reads a folder: its sub-folders and its files (in listing order).
  Status Enumerate(const std::string& fsDir, bool belowBase, std::vector<FolderEntry>* folders,
                   Snapshot* files) const;
  std::shared_ptr<const Snapshot> CachedSnapshot(const std::string& fsDir);
  void StoreSnapshot(const std::string& fsDir, std::shared_ptr<const Snapshot> snap);
  // The file's path on disk, after checking its path (and, when `name` is given, that it is
  // the last component).
  Status FilePath(const ItemInfo& file, std::string* fsPath) const;
  // Opens the file (its ".tmp" when inState1) for reading or reading and writing, falling
  // back to the other name; fills *fd.
  Status OpenFile(const ItemInfo& file, bool write, int* fd) const;

  ShellFolderOptions options_;
  std::string rootName_;
  ShellTree tree_;

  std::mutex snapMu_;
  std::list<std::pair<std::string, std::shared_ptr<const Snapshot>>> snapshots_;  // snapMu_
};

}  // namespace zeph
