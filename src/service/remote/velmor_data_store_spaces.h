// The four top-level spaces of a signed-in account: proxies of the session store that
// differ only in the root they give (InitializeRoot). Each root's path is "/" + name + "/".
//
//   VelmorDataStoreMyDisk  the personal space: kind 3 (root), the given privilege and root id
//   VelmorDataStoreShare   folders shared with the user: kind 2, privilege 0, the root id
//   VelmorDataStoreVEZI    the VEZI space: kind 4, privilege 0x08A0, the root id is kept
//   VelmorDataStoreSync    the backup space: kind 3, privilege 0x08A0, the root id
//
// The root's other fields (refreshable, icons, owner label) stay as the DataStore made them.
// Ownership and threads: as VelmorDataStoreProxy (the target must outlive the space).
#pragma once

#include <cstdint>
#include <string>

#include "service/remote/velmor_data_store_proxy.h"

namespace zeph {

class VelmorDataStoreMyDisk : public VelmorDataStoreProxy {
 public:
  VelmorDataStoreMyDisk(VelmorDataStoreRemote* target, std::uint64_t rootId,
                        std::int32_t privilege, bool subAccount, std::string name);
  Status InitializeRoot(Container& root) override;
  bool isSubAccount() const { return isSubAccount_; }

 private:
  std::uint64_t rootId_;
  std::int32_t privilege_;
  bool isSubAccount_;
  std::string name_;
};

class VelmorDataStoreShare : public VelmorDataStoreProxy {
 public:
  VelmorDataStoreShare(VelmorDataStoreRemote* target, std::uint64_t rootId, bool subAccount,
                       std::string name);
  Status InitializeRoot(Container& root) override;
  bool isSubAccount() const { return isSubAccount_; }

 private:
  std::uint64_t rootId_;
  bool isSubAccount_;
  std::string name_;
};

class VelmorDataStoreVEZI : public VelmorDataStoreProxy {
 public:
  VelmorDataStoreVEZI(VelmorDataStoreRemote* target, std::string name, std::uint64_t rootId);
  // Keeps the root's id as it is (the given root id is not applied).
  Status InitializeRoot(Container& root) override;

 private:
  std::string name_;
  std::uint64_t rootId_;
};

class VelmorDataStoreSync : public VelmorDataStoreProxy {
 public:
  VelmorDataStoreSync(VelmorDataStoreRemote* target, std::string name, std::uint64_t rootId);
  Status InitializeRoot(Container& root) override;

 private:
  std::string name_;
  std::uint64_t rootId_;
};

// The privilege of the VEZI and Sync roots.
constexpr std::int32_t kSpaceRootPrivilege = 0x08A0;

}  // namespace zeph
