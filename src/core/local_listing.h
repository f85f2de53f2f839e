// ListLocalFolder: lists one file-system folder through a DataStore over the local store,
// for callers that start from a plain path (the command line's "ls").
//
// The path is made absolute and its links resolved (the caller named it, so following its
// links is what the caller asked for), mapped to a store path, reached from the root, and
// its children read in listing order: sub-folders first (by name without regard to case),
// then files. A path naming a regular file lists just that file. Hidden entries follow
// `options.showHiddenFiles` (or the user setting); a hidden folder on the way is reachable
// only when hidden entries are shown.
//
// Errors: kFileNotFound for a path that does not exist or cannot be reached, the store's
// status for a folder that cannot be read (kAccessDenied, ...). Never throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/shell_folder_data_store_remote.h"

namespace zeph {

// `children` receives ContainerInfo and ItemInfo records (check ObjectInfo::type()).
Status ListLocalFolder(const std::string& fsPath, ShellFolderOptions options,
                       std::vector<std::unique_ptr<ObjectInfo>>* children);

// The same over a store the caller keeps (its remote must be a ShellFolderDataStoreRemote),
// so that repeated listings reuse its cache.
Status ListLocalFolder(DataStore& store, const std::string& fsPath,
                       std::vector<std::unique_ptr<ObjectInfo>>* children);

}  // namespace zeph
