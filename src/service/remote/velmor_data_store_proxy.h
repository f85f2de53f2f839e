// VelmorDataStoreProxy: a remote store that forwards most operations to a target store.
//
// Slots 3-15 and 17-31 go unchanged to the same slot of the target; without a target they
// return kNoTargetStore (0x80093019) and hand out nothing. Slots 1, 2, 16 and 32-42 run on
// the proxy's own copy of the target's session (form 2 of the construction); a proxy made
// without a target has no session and those requests fail to start.
//
// Ownership: the target is not owned and must outlive the proxy. Threads: as the target.
#pragma once

#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

class VelmorDataStoreProxy : public VelmorDataStoreRemote {
 public:
  explicit VelmorDataStoreProxy(VelmorDataStoreRemote* target);

  VelmorDataStoreRemote* target() const { return target_; }

  Status ListSubContainersAndItemCount(const ContainerInfo& folder, AsyncResultOut result) override;
  Status ListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                      ItemSortOrder order, AsyncResultOut result) override;
  Status CreateContainer(const ContainerInfo& parent, const ContainerInfo& newFolder,
                         AsyncResultOut result) override;
  Status DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) override;
  Status RenameContainer(const ContainerInfo& folder, const std::string& newName,
                         AsyncResultOut result) override;
  Status MoveContainer(const ContainerInfo& folder, const ContainerInfo& sourceParent,
                       const ContainerInfo& targetParent, std::int32_t option,
                       AsyncResultOut result) override;
  Status ShareContainer(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                        AsyncResultOut result) override;
  Status GetBuddyList(std::int32_t page, std::int32_t count, AsyncResultOut result) override;
  Status ListSharedBuddy(const ContainerInfo& folder, std::int32_t page, std::int32_t count,
                         AsyncResultOut result) override;
  Status EditPrivileges(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                        AsyncResultOut result) override;
  Status UnShareContainer(const ContainerInfo& folder, const std::vector<std::uint64_t>& buddyIds,
                          AsyncResultOut result) override;
  Status GetAccountLabel(std::string* label) override;
  Status DelShareContainer(const ContainerInfo& folder, AsyncResultOut result) override;
  Status CreateLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    AsyncResultOut result) override;
  Status DeleteLink(const ItemInfo& file, AsyncResultOut result) override;
  Status ChangeLink(const ItemInfo& file, std::int32_t number, const std::string& expiryDate,
                    const std::string& password, AsyncResultOut result) override;
  Status GetLinkDetail(const ItemInfo& file, AsyncResultOut result) override;
  Status SendLinkByMail(const std::string& id, const std::string& address,
                        const std::string& content, AsyncResultOut result) override;
  Status SendLink(const std::string& address, const std::string& link,
                  const std::string& fileName, AsyncResultOut result) override;
  Status DeleteItem(const ItemInfo& file, AsyncResultOut result) override;
  Status RenameItem(const ItemInfo& file, const std::string& newName,
                    AsyncResultOut result) override;
  Status MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite,
                  AsyncResultOut result) override;
  Status CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                  const ContainerInfo& targetParent, std::int32_t overwrite,
                  AsyncResultOut result) override;
  Status CreateItem(const ContainerInfo& parent, const ItemInfo& file, std::int32_t overwrite,
                    AsyncResultOut result) override;
  Status OpenItem(const ItemInfo& file, std::int32_t mode, AsyncResultOut result) override;
  Status ReadItem(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                  AsyncResultOut result) override;
  Status WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset, std::int32_t length,
                   AsyncResultOut result) override;
  Status CompleteItem(const ItemInfo& file, std::int32_t overwrite, AsyncResultOut result) override;

 private:
  VelmorDataStoreRemote* target_;
};

}  // namespace zeph
