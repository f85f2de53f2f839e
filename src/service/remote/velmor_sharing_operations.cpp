// The sharing, link and access-code operations of VelmorDataStoreRemote and their answers,
// and the upload space's own create-file and commit requests.
//
// Owns: slots 9 ShareContainer, 10 GetBuddyList, 11 ListSharedBuddy, 12 EditPrivileges,
// 13 UnShareContainer, 15 DelShareContainer, 16 CreateLinkWithPassword, 17 CreateLink,
// 18 DeleteLink, 19 ChangeLink, 20 GetLinkDetail, 21 SendLinkByMail, 22 SendLink,
// 32 ListAccessCodes, 33 CreateAccessCode, 34 DeleteAccessCodes, 35 EditAccessCode,
// 36 SendAccessCode; request kinds 15-30, answered by HandleSharingAnswer; and
// VelmorDataStoreUploadDisk::CreateItem (slot 27, "/accesscode/preupload") and
// ::CompleteItem (slot 31, "/accesscode/uploadover").
//
// Form values here are UTF-8 without percent-encoding (names excepted: PercentEncodeName).
// Passwords travel in request bodies, which are never logged.
//
// Not yet built: every slot returns kNotImplemented and the hook handles no kind.
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"
#include "service/remote/velmor_data_store_upload_disk.h"

namespace zeph {

Status VelmorDataStoreRemote::ShareContainer(const ContainerInfo&,
                                             const std::vector<std::uint64_t>&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::GetBuddyList(std::int32_t, std::int32_t, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::ListSharedBuddy(const ContainerInfo&, std::int32_t, std::int32_t,
                                              AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::EditPrivileges(const ContainerInfo&,
                                             const std::vector<std::uint64_t>&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::UnShareContainer(const ContainerInfo&,
                                               const std::vector<std::uint64_t>&,
                                               AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::DelShareContainer(const ContainerInfo&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::CreateLinkWithPassword(const ItemInfo&, std::int32_t,
                                                     const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::CreateLink(const ItemInfo&, std::int32_t, const std::string&,
                                         AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::DeleteLink(const ItemInfo&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::ChangeLink(const ItemInfo&, std::int32_t, const std::string&,
                                         const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::GetLinkDetail(const ItemInfo&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::SendLinkByMail(const std::string&, const std::string&,
                                             const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::SendLink(const std::string&, const std::string&,
                                       const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::ListAccessCodes(const ContainerInfo&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::CreateAccessCode(const ContainerInfo&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::DeleteAccessCodes(const std::string&, AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::EditAccessCode(const std::string&, const std::string&,
                                             AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreRemote::SendAccessCode(const std::string&, const std::string&,
                                             const std::string&, const std::string&,
                                             AsyncResultOut) {
  return kNotImplemented;
}

// Kinds 15-30 (31 is the transfer log, handled by the frame). Kinds without data are
// success-only: return false to use the generic rule.
bool VelmorDataStoreRemote::HandleSharingAnswer(RemoteCall& call, const HttpResponse&) {
  switch (call.kind) {
    default:
      return false;
  }
}

// --- the upload space

Status VelmorDataStoreUploadDisk::CreateItem(const ContainerInfo&, const ItemInfo&, std::int32_t,
                                             AsyncResultOut) {
  return kNotImplemented;
}

Status VelmorDataStoreUploadDisk::CompleteItem(const ItemInfo&, std::int32_t, AsyncResultOut) {
  return kNotImplemented;
}

}  // namespace zeph
