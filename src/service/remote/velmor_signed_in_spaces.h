// VelmorSignedInSpaces: the remote spaces of one signed-in account, built the way the
// client opens them after a login, with their lifetimes tied together.
//
// It owns the session store (form 1 of VelmorDataStoreRemote) and one DataStore per opened
// space, each over a proxy that forwards to the session store:
//   "My Disk"       always: the login's root id; privilege 0xFFFF for a main account, 0 for
//                   a sub-account; the sub-account flag
//   "Share for Me"  main accounts only (root id 0: the service lists the shares there)
//   "VEZI Space"    when the account class is 1
//   "My Backup"     when the login named a backup root (non-zero)
// Root paths are "/" + name + "/", so a path such as "/My Disk/a/b/" names a folder of the
// personal space (SpaceForPath finds the space, DataStore::ReachFolder the folder).
//
// Names are the string table's texts (155, 153, 150, 151) in the current language unless
// given. Destruction destroys the spaces first, then the session store.
//
// Threads: construction and destruction on one thread; the DataStores follow their own
// contract (data_store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_store.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

// What the login answer says about the account.
struct VelmorAccountLogin {
  std::uint64_t rootId = 0;        // "dirid"
  std::uint64_t backupRootId = 0;  // "secdirid"; 0: no backup space
  bool subAccount = false;         // "issubaccount"
  std::int32_t accountClass = 0;   // "class"; 1 opens the VEZI space
};

class VelmorSignedInSpaces {
 public:
  // `values.subAccount` is set from `login`.
  VelmorSignedInSpaces(VelmorSessionValues values, const VelmorAccountLogin& login);
  ~VelmorSignedInSpaces();
  VelmorSignedInSpaces(const VelmorSignedInSpaces&) = delete;
  VelmorSignedInSpaces& operator=(const VelmorSignedInSpaces&) = delete;

  // kOk when the session's requestors were set up.
  Status initStatus() const { return session_->initStatus(); }
  VelmorDataStoreRemote& session() { return *session_; }

  // Null when the space was not opened.
  DataStore* myDisk() const { return myDisk_.get(); }
  DataStore* share() const { return share_.get(); }
  DataStore* vezi() const { return vezi_.get(); }
  DataStore* backup() const { return backup_.get(); }

  // The opened spaces in the order the client lists them (My Disk, VEZI, My Backup, Share).
  std::vector<DataStore*> spaces() const;
  // The space whose root path begins `path` ("/My Disk/x" -> myDisk()); null when none.
  DataStore* SpaceForPath(const std::string& path) const;

 private:
  std::unique_ptr<VelmorDataStoreRemote> session_;
  std::unique_ptr<DataStore> myDisk_;
  std::unique_ptr<DataStore> share_;
  std::unique_ptr<DataStore> vezi_;
  std::unique_ptr<DataStore> backup_;
};

}  // namespace zeph
