/*
 * Backs the upload space of an upload-code login. The root is pinned to the code's folder, and the
 * two listings return kOk with nothing to show. A macro stamps out the refused operations so that
 * each returns kAccessDenied before any request is built. Every call not overridden here falls to
 * VelmorDataStoreRemote, whose session values are moved in at construction.
 */
#include "service/remote/velmor_data_store_upload_disk.h"

#include <utility>

namespace zeph {

VelmorDataStoreUploadDisk::VelmorDataStoreUploadDisk(VelmorSessionValues values,
                                                     std::uint64_t folderId)
    : VelmorDataStoreRemote(std::move(values)), folderId_(folderId) {}

// The root takes the label instead of a folder name and has refreshable cleared. Both the normal
// and the selected icon index use the network-folder icon.
Status VelmorDataStoreUploadDisk::InitializeRoot(Container& root) {
  root.info.name = rootLabel();
  root.info.privilege = kUploadRootPrivilege;
  root.info.id = folderId_;
  root.info.refreshable = 0;
  root.info.iconIndex = kNetworkFolderIconIndex;
  root.info.selectedIconIndex = kNetworkFolderIconIndex;
  return kOk;
}

Status VelmorDataStoreUploadDisk::ListSubContainersAndItemCount(const ContainerInfo&,
                                                                AsyncResultOut) {
  // No request is sent and result is not completed, so the returned status is the only answer.
  return kOk;
}

Status VelmorDataStoreUploadDisk::ListSubItems(const ContainerInfo&, std::int32_t, std::int32_t,
                                               ItemSortOrder, AsyncResultOut) {
  return kOk;
}

// Each use expands to a full member definition with unnamed parameters, so the body never reads
// them and only the signature has to match the header's declaration.
#define ZEPH_DENIED(Name, ...) \
  Status VelmorDataStoreUploadDisk::Name(__VA_ARGS__) { return kAccessDenied; }

ZEPH_DENIED(CreateContainer, const ContainerInfo&, const ContainerInfo&, AsyncResultOut)
ZEPH_DENIED(DeleteContainer, const ContainerInfo&, AsyncResultOut)
ZEPH_DENIED(RenameContainer, const ContainerInfo&, const std::string&, AsyncResultOut)
ZEPH_DENIED(MoveContainer, const ContainerInfo&, const ContainerInfo&, const ContainerInfo&,
            std::int32_t, AsyncResultOut)
ZEPH_DENIED(ShareContainer, const ContainerInfo&, const std::vector<std::uint64_t>&,
            AsyncResultOut)
ZEPH_DENIED(GetBuddyList, std::int32_t, std::int32_t, AsyncResultOut)
ZEPH_DENIED(ListSharedBuddy, const ContainerInfo&, std::int32_t, std::int32_t, AsyncResultOut)
ZEPH_DENIED(EditPrivileges, const ContainerInfo&, const std::vector<std::uint64_t>&,
            AsyncResultOut)
ZEPH_DENIED(UnShareContainer, const ContainerInfo&, const std::vector<std::uint64_t>&,
            AsyncResultOut)
ZEPH_DENIED(DelShareContainer, const ContainerInfo&, AsyncResultOut)
ZEPH_DENIED(DeleteLink, const ItemInfo&, AsyncResultOut)
ZEPH_DENIED(GetLinkDetail, const ItemInfo&, AsyncResultOut)
ZEPH_DENIED(SendLink, const std::string&, const std::string&, const std::string&, AsyncResultOut)
ZEPH_DENIED(ReadItem, const ItemInfo&, std::int64_t, std::int32_t, AsyncResultOut)

#undef ZEPH_DENIED

}  // namespace zeph
