// VelmorDataStoreUploadDisk: the upload space of an upload-code login. It lists nothing,
// refuses the folder, sharing, link and block-download operations with kAccessDenied
// (0x80070005), and creates and commits files through the upload code's own requests
// (defined with the sharing operations). Everything else is VelmorDataStoreRemote.
//
// Root: the root label, privilege 0x40 (upload only), the code's folder id, not refreshable,
// the network-folder icon.
#pragma once

#include <cstdint>

#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

class VelmorDataStoreUploadDisk : public VelmorDataStoreRemote {
 public:
  // `values` are those of the upload-code login; `folderId` the code's folder.
  VelmorDataStoreUploadDisk(VelmorSessionValues values, std::uint64_t folderId);

  Status InitializeRoot(Container& root) override;
  // The upload code's folder.
  std::uint64_t folderId() const { return folderId_; }

  // Return 0 and hand out no result.
  Status ListSubContainersAndItemCount(const ContainerInfo& folder, AsyncResultOut result) override;
  Status ListSubItems(const ContainerInfo& folder, std::int32_t first, std::int32_t count,
                      ItemSortOrder order, AsyncResultOut result) override;

  // Return kAccessDenied and hand out no result.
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
  Status DelShareContainer(const ContainerInfo& folder, AsyncResultOut result) override;
  Status DeleteLink(const ItemInfo& file, AsyncResultOut result) override;
  Status GetLinkDetail(const ItemInfo& file, AsyncResultOut result) override;
  Status SendLink(const std::string& address, const std::string& link,
                  const std::string& fileName, AsyncResultOut result) override;
  Status ReadItem(const ItemInfo& file, std::int64_t offset, std::int32_t length,
                  AsyncResultOut result) override;

  // "/accesscode/preupload" and "/accesscode/uploadover" (velmor_sharing_operations.cpp).
  Status CreateItem(const ContainerInfo& parent, const ItemInfo& file, std::int32_t overwrite,
                    AsyncResultOut result) override;
  Status CompleteItem(const ItemInfo& file, std::int32_t overwrite, AsyncResultOut result) override;

 private:
  std::uint64_t folderId_;
};

// The privilege of the upload space's root: upload only.
constexpr std::int32_t kUploadRootPrivilege = 0x40;

}  // namespace zeph
