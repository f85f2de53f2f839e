#include "core/store_listing.h"

namespace zeph {
namespace {

const std::string& NameOf(const ObjectInfo& info) {
  return info.type() == ObjectType::kContainer ? static_cast<const ContainerInfo&>(info).name
                                               : static_cast<const ItemInfo&>(info).name;
}

}  // namespace

Status FindStoreFolder(DataStore& store, const std::string& folderPath, ContainerInfo* folder) {
  try {
    Status s = store.ReachFolder(folderPath);
    if (Failed(s)) return s;
    return store.LookupContainerInfo(folderPath, folder) == 1 ? kOk : kFileNotFound;
  } catch (...) {
    return kUnexpected;
  }
}

Status ListStoreFolder(DataStore& store, const std::string& folderPath,
                       std::vector<std::unique_ptr<ObjectInfo>>* children) {
  try {
    ContainerInfo folder;
    Status s = FindStoreFolder(store, folderPath, &folder);
    if (Failed(s)) return s;
    ChildCounts counts = store.GetChildCounts(folder);
    if (Failed(counts.status)) return counts.status;
    for (std::int32_t p = 0; p < counts.containers + counts.items; ++p) {
      ChildInfo child = store.GetChildInfo(folder, p);
      if (Failed(child.status)) return child.status;
      children->push_back(std::move(child.info));
    }
    return kOk;
  } catch (...) {
    return kUnexpected;
  }
}

Status FindStoreChild(DataStore& store, const std::string& folderPath, const std::string& name,
                      std::unique_ptr<ObjectInfo>* child) {
  try {
    ContainerInfo folder;
    Status s = FindStoreFolder(store, folderPath, &folder);
    if (Failed(s)) return s;
    ChildCounts counts = store.GetChildCounts(folder);
    if (Failed(counts.status)) return counts.status;
    for (std::int32_t p = 0; p < counts.containers + counts.items; ++p) {
      ChildInfo info = store.GetChildInfo(folder, p);
      if (Failed(info.status)) return info.status;
      if (NameOf(*info.info) == name) {
        *child = std::move(info.info);
        return kOk;
      }
    }
    return kFileNotFound;
  } catch (...) {
    return kUnexpected;
  }
}

}  // namespace zeph
