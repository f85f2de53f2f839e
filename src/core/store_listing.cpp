/*
 * Finds and lists folders of a DataStore by path. Every call first reaches the folder from the
 * root with FindStoreFolder. VisitStoreFolder then walks the children by position, and a visitor
 * may take ownership of each child. Any exception from the store becomes kUnexpected, so no call
 * throws.
 */
#include "core/store_listing.h"

#include <functional>

namespace zeph {
namespace {

const std::string& NameOf(const ObjectInfo& info) {
  // Casts by the recorded type: a container's record is a ContainerInfo, any other is an ItemInfo.
  return info.type() == ObjectType::kContainer ? static_cast<const ContainerInfo&>(info).name
                                               : static_cast<const ItemInfo&>(info).name;
}

// Reads the folder's children in listing order until `visit` returns true.
// kOk when a visit stopped the walk, kFalse when every child was visited.
Status VisitStoreFolder(DataStore& store, const std::string& folderPath,
                        const std::function<bool(std::unique_ptr<ObjectInfo>&)>& visit) {
  ContainerInfo folder;
  Status s = FindStoreFolder(store, folderPath, &folder);
  if (Failed(s)) return s;
  ChildCounts counts = store.GetChildCounts(folder);
  if (Failed(counts.status)) return counts.status;
  // Positions run over containers and items together, 0 to their sum minus 1; the first failing
  // read ends the walk with its status.
  for (std::int32_t p = 0; p < counts.containers + counts.items; ++p) {
    ChildInfo child = store.GetChildInfo(folder, p);
    if (Failed(child.status)) return child.status;
    // The visitor may move the child out, so child.info must not be used after this call.
    if (visit(child.info)) return kOk;
  }
  return kFalse;
}

}  // namespace

Status FindStoreFolder(DataStore& store, const std::string& folderPath, ContainerInfo* folder) {
  try {
    Status s = store.ReachFolder(folderPath);
    if (Failed(s)) return s;
    // Only a return value of 1 counts as found; any other value gives kFileNotFound.
    return store.LookupContainerInfo(folderPath, folder) == 1 ? kOk : kFileNotFound;
  } catch (...) {
    return kUnexpected;
  }
}

Status ListStoreFolder(DataStore& store, const std::string& folderPath,
                       std::vector<std::unique_ptr<ObjectInfo>>* children) {
  try {
    Status s = VisitStoreFolder(store, folderPath, [children](std::unique_ptr<ObjectInfo>& info) {
      children->push_back(std::move(info));
      return false;
    });
    // Turns kFalse, from a walk that was never stopped, into kOk.
    return Failed(s) ? s : kOk;
  } catch (...) {
    return kUnexpected;
  }
}

Status FindStoreChild(DataStore& store, const std::string& folderPath, const std::string& name,
                      std::unique_ptr<ObjectInfo>* child) {
  try {
    Status s = VisitStoreFolder(store, folderPath, [&](std::unique_ptr<ObjectInfo>& info) {
      if (NameOf(*info) != name) return false;
      *child = std::move(info);
      return true;
    });
    if (Failed(s)) return s;
    // kFalse means that no child had the name.
    return s == kOk ? kOk : kFileNotFound;
  } catch (...) {
    return kUnexpected;
  }
}

}  // namespace zeph
