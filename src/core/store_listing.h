// Listing and finding by path in any DataStore, for callers that start from
// a path rather than from cached records (the command line).
//
// Paths are store paths: a folder's ends with "/", a file's is its folder's
// path + name. The folder is reached from the root first (DataStore::
// ReachFolder), so nothing needs to be cached beforehand.
//
// Errors: kFileNotFound for a folder or child that does not exist, else the
// store's status. Never throws. Threads: the DataStore's contract.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data_store.h"

namespace zeph {

// Appends the folder's children in listing order (sub-folders, then files in
// the store's sort order) to `children`.
Status ListStoreFolder(DataStore& store, const std::string& folderPath,
                       std::vector<std::unique_ptr<ObjectInfo>>* children);

// Finds the child `name` of the folder: a ContainerInfo or an ItemInfo.
Status FindStoreChild(DataStore& store, const std::string& folderPath, const std::string& name,
                      std::unique_ptr<ObjectInfo>* child);

// The folder's own record (it is reached first).
Status FindStoreFolder(DataStore& store, const std::string& folderPath, ContainerInfo* folder);

}  // namespace zeph
