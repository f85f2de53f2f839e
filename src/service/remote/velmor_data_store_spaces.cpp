/*
 * Gives each top-level space proxy its root. A shared helper sets the root's name, its "/" + name
 * + "/" path, its kind and its privilege, and each InitializeRoot then sets the id where it
 * applies. The proxies only keep the values given at construction and report kOk.
 */
#include "service/remote/velmor_data_store_spaces.h"

#include <utility>

namespace zeph {

namespace {

// Overwrites the four fields in place and leaves every other root field untouched. Example: name
// "Backup" gives path "/Backup/".
void NameRoot(Container& root, const std::string& name, ContainerKind kind,
              std::int32_t privilege) {
  root.info.name = name;
  root.info.path = "/" + name + "/";
  root.info.spaceKind = kind;
  root.info.privilege = privilege;
}

}  // namespace

VelmorDataStoreMyDisk::VelmorDataStoreMyDisk(VelmorDataStoreRemote* target, std::uint64_t rootId,
                                             std::int32_t privilege, bool subAccount,
                                             std::string name)
    : VelmorDataStoreProxy(target),
      rootId_(rootId),
      privilege_(privilege),
      isSubAccount_(subAccount),
      name_(std::move(name)) {}

Status VelmorDataStoreMyDisk::InitializeRoot(Container& root) {
  NameRoot(root, name_, ContainerKind::kRoot, privilege_);
  root.info.id = rootId_;
  return kOk;
}

VelmorDataStoreShare::VelmorDataStoreShare(VelmorDataStoreRemote* target, std::uint64_t rootId,
                                           bool subAccount, std::string name)
    : VelmorDataStoreProxy(target),
      rootId_(rootId),
      isSubAccount_(subAccount),
      name_(std::move(name)) {}

Status VelmorDataStoreShare::InitializeRoot(Container& root) {
  // A shared-with-me root always gets privilege 0 here; the folders below it get their privilege
  // from their own listing entries.
  NameRoot(root, name_, ContainerKind::kSharedWithMe, 0);
  root.info.id = rootId_;
  return kOk;
}

VelmorDataStoreVEZI::VelmorDataStoreVEZI(VelmorDataStoreRemote* target, std::string name,
                                         std::uint64_t rootId)
    : VelmorDataStoreProxy(target), name_(std::move(name)), rootId_(rootId) {}

Status VelmorDataStoreVEZI::InitializeRoot(Container& root) {
  NameRoot(root, name_, ContainerKind::kVezi, kSpaceRootPrivilege);
  return kOk;
}

VelmorDataStoreSync::VelmorDataStoreSync(VelmorDataStoreRemote* target, std::string name,
                                         std::uint64_t rootId)
    : VelmorDataStoreProxy(target), name_(std::move(name)), rootId_(rootId) {}

Status VelmorDataStoreSync::InitializeRoot(Container& root) {
  // Same kind as the personal space, but with the fixed kSpaceRootPrivilege rather than a
  // privilege passed to the constructor.
  NameRoot(root, name_, ContainerKind::kRoot, kSpaceRootPrivilege);
  root.info.id = rootId_;
  return kOk;
}

}  // namespace zeph
