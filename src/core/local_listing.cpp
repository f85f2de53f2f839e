/*
 * Lists a file-system path through a DataStore over the local store: the path is resolved, mapped
 * to a store path, then either that folder is listed or its one file is looked up among its
 * parent's children.
 */
#include "core/local_listing.h"

#include "core/store_listing.h"

#include <sys/stat.h>

#include <filesystem>

namespace zeph {

Status ListLocalFolder(const std::string& fsPath, ShellFolderOptions options,
                       std::vector<std::unique_ptr<ObjectInfo>>* children) {
  try {
    // The store lives only for this call, so nothing it caches outlives it.
    DataStore store(std::make_unique<ShellFolderDataStoreRemote>(std::move(options)));
    return ListLocalFolder(store, fsPath, children);
  } catch (...) {
    return kUnexpected;
  }
}

Status ListLocalFolder(DataStore& store, const std::string& fsPath,
                       std::vector<std::unique_ptr<ObjectInfo>>* children) {
  try {
    auto* local = dynamic_cast<ShellFolderDataStoreRemote*>(&store.remote());
    if (!local || !children) return kInvalidArg;
    std::error_code ec;
    // An empty path means the current directory; a path that does not exist fails here.
    std::filesystem::path real = std::filesystem::canonical(fsPath.empty() ? "." : fsPath, ec);
    if (ec) return StatusFromErrno(ec.value());
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return StatusFromErrno(errno);
    // Anything that is not a directory is listed as a single file of its parent folder.
    bool isFile = !S_ISDIR(st.st_mode);
    std::string folderFs = isFile ? real.parent_path().string() : real.string();

    const std::string folderPath = local->StorePathOf(folderFs);
    if (!isFile) return ListStoreFolder(store, folderPath, children);
    std::unique_ptr<ObjectInfo> file;
    Status s = FindStoreChild(store, folderPath, real.filename().string(), &file);
    if (Failed(s)) return s;
    // A child found under that name that is not an item is reported as not found.
    if (file->type() != ObjectType::kItem) return kFileNotFound;
    children->push_back(std::move(file));
    return kOk;
  } catch (...) {
    return kUnexpected;
  }
}

}  // namespace zeph
