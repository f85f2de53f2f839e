#include "core/local_listing.h"

#include <sys/stat.h>

#include <filesystem>

namespace zeph {

Status ListLocalFolder(const std::string& fsPath, ShellFolderOptions options,
                       std::vector<std::unique_ptr<ObjectInfo>>* children) {
  try {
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
    std::filesystem::path real = std::filesystem::canonical(fsPath.empty() ? "." : fsPath, ec);
    if (ec) return StatusFromErrno(ec.value());
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return StatusFromErrno(errno);
    bool isFile = !S_ISDIR(st.st_mode);
    std::string folderFs = isFile ? real.parent_path().string() : real.string();

    ContainerInfo folder;
    folder.path = local->StorePathOf(folderFs);
    Status s = store.ReachFolder(folder.path);
    if (Failed(s)) return s;
    ChildCounts counts = store.GetChildCounts(folder);
    if (Failed(counts.status)) return counts.status;
    std::string filePath = isFile ? folder.path + real.filename().string() : std::string();
    for (std::int32_t p = 0; p < counts.containers + counts.items; ++p) {
      if (isFile && p < counts.containers) continue;
      ChildInfo child = store.GetChildInfo(folder, p);
      if (Failed(child.status)) return child.status;
      if (isFile) {
        auto& item = static_cast<ItemInfo&>(*child.info);
        if (item.path != filePath) continue;
        children->push_back(std::move(child.info));
        return kOk;
      }
      children->push_back(std::move(child.info));
    }
    return isFile ? kFileNotFound : kOk;
  } catch (...) {
    return kUnexpected;
  }
}

}  // namespace zeph
