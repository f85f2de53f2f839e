/*
 * Builds the remote spaces for one login over a single session store that every space forwards to.
 * It lists the spaces that were opened and finds the space a path belongs to, matching each
 * space's root path.
 */
#include "service/remote/velmor_signed_in_spaces.h"

#include <utility>

#include "service/remote/velmor_data_store_spaces.h"
#include "string_table.h"

namespace zeph {

namespace {
constexpr unsigned kVeziName = 150;
constexpr unsigned kBackupName = 151;
constexpr unsigned kShareName = 153;
constexpr unsigned kMyDiskName = 155;
constexpr std::int32_t kMainAccountPrivilege = 0xFFFF;
}  // namespace

VelmorSignedInSpaces::VelmorSignedInSpaces(VelmorSessionValues values,
                                           const VelmorAccountLogin& login) {
  // The sub-account flag is copied into the values before the session store is built, so the
  // session carries it.
  values.subAccount = login.subAccount;
  session_ = std::make_unique<VelmorDataStoreRemote>(std::move(values));
  VelmorDataStoreRemote* target = session_.get();
  myDisk_ = std::make_unique<DataStore>(std::make_unique<VelmorDataStoreMyDisk>(
      target, login.rootId, login.subAccount ? 0 : kMainAccountPrivilege, login.subAccount,
      LoadString(kMyDiskName)));
  if (!login.subAccount) {
    share_ = std::make_unique<DataStore>(std::make_unique<VelmorDataStoreShare>(
        target, 0, login.subAccount, LoadString(kShareName)));
  }
  if (login.accountClass == 1) {
    vezi_ = std::make_unique<DataStore>(
        std::make_unique<VelmorDataStoreVEZI>(target, LoadString(kVeziName), login.rootId));
  }
  if (login.backupRootId != 0) {
    backup_ = std::make_unique<DataStore>(std::make_unique<VelmorDataStoreSync>(
        target, LoadString(kBackupName), login.backupRootId));
  }
}

VelmorSignedInSpaces::~VelmorSignedInSpaces() {
  // The spaces forward to the session store: they go first.
  backup_.reset();
  vezi_.reset();
  share_.reset();
  myDisk_.reset();
  session_.reset();
}

std::vector<DataStore*> VelmorSignedInSpaces::spaces() const {
  std::vector<DataStore*> out;
  // Unopened spaces are null and are skipped.
  for (DataStore* s : {myDisk_.get(), vezi_.get(), backup_.get(), share_.get()}) {
    if (s) out.push_back(s);
  }
  return out;
}

DataStore* VelmorSignedInSpaces::SpaceForPath(const std::string& path) const {
  for (DataStore* s : spaces()) {
    const std::string root = s->RootInfo().path;
    // A root of "/My Disk/" matches "/My Disk/a" by prefix, and matches "/My Disk" because the
    // path plus "/" equals the root. An empty root is skipped because it would prefix every path.
    if (!root.empty() && (path.rfind(root, 0) == 0 || path + "/" == root)) return s;
  }
  return nullptr;
}

}  // namespace zeph
