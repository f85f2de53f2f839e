/*
 * Forwards every store operation of VelmorDataStoreProxy unchanged to the VelmorDataStoreRemote
 * given at construction and returns that target's status. The base part is built from the target's
 * session values, or from default values when the target is null. Each forwarder tests the stored
 * pointer on every call. A proxy without a target answers kNoTargetStore from every operation and
 * leaves its arguments and result alone.
 */
#include "service/remote/velmor_data_store_proxy.h"

#include <utility>

namespace zeph {

namespace {

// The session of the target (form 2), or an empty one without a target.
VelmorSessionValues SessionOf(const VelmorDataStoreRemote* target) {
  // The values are taken once, by value, when the proxy is constructed.
  return target ? target->sessionValues() : VelmorSessionValues{};
}

}  // namespace

// target may be null; it is kept as given and never replaced here.
VelmorDataStoreProxy::VelmorDataStoreProxy(VelmorDataStoreRemote* target)
    : VelmorDataStoreRemote(SessionOf(target)), target_(target) {}

// The do/while(false) wrapper makes the macro one statement that takes a trailing semicolon; both
// branches return, so code placed after it in a forwarder would never run.
#define ZEPH_FORWARD(call)                 \
  do {                                     \
    if (!target_) return kNoTargetStore;   \
    return target_->call;                  \
  } while (false)

Status VelmorDataStoreProxy::ListSubContainersAndItemCount(const ContainerInfo& folder,
                                                           AsyncResultOut result) {
  // result goes to the target untouched; the proxy itself never fills it, even on kNoTargetStore.
  ZEPH_FORWARD(ListSubContainersAndItemCount(folder, result));
}

Status VelmorDataStoreProxy::ListSubItems(const ContainerInfo& folder, std::int32_t first,
                                          std::int32_t count, ItemSortOrder order,
                                          AsyncResultOut result) {
  // first, count and order reach the target as given; no range checks happen in the proxy.
  ZEPH_FORWARD(ListSubItems(folder, first, count, order, result));
}

Status VelmorDataStoreProxy::CreateContainer(const ContainerInfo& parent,
                                             const ContainerInfo& newFolder,
                                             AsyncResultOut result) {
  // Both folder descriptions pass by reference, so the target reads the caller's objects during
  // the call.
  ZEPH_FORWARD(CreateContainer(parent, newFolder, result));
}

Status VelmorDataStoreProxy::DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) {
  ZEPH_FORWARD(DeleteContainer(folder, result));
}

Status VelmorDataStoreProxy::RenameContainer(const ContainerInfo& folder,
                                             const std::string& newName, AsyncResultOut result) {
  // The new name is forwarded exactly as given; the proxy encodes nothing.
  ZEPH_FORWARD(RenameContainer(folder, newName, result));
}

Status VelmorDataStoreProxy::MoveContainer(const ContainerInfo& folder,
                                           const ContainerInfo& sourceParent,
                                           const ContainerInfo& targetParent, std::int32_t option,
                                           AsyncResultOut result) {
  // option is passed through uninterpreted, as is the order of the three folders.
  ZEPH_FORWARD(MoveContainer(folder, sourceParent, targetParent, option, result));
}

Status VelmorDataStoreProxy::ShareContainer(const ContainerInfo& folder,
                                            const std::vector<std::uint64_t>& buddyIds,
                                            AsyncResultOut result) {
  // buddyIds is a reference to the caller's vector; the proxy copies nothing.
  ZEPH_FORWARD(ShareContainer(folder, buddyIds, result));
}

Status VelmorDataStoreProxy::GetBuddyList(std::int32_t page, std::int32_t count,
                                          AsyncResultOut result) {
  ZEPH_FORWARD(GetBuddyList(page, count, result));
}

Status VelmorDataStoreProxy::ListSharedBuddy(const ContainerInfo& folder, std::int32_t page,
                                             std::int32_t count, AsyncResultOut result) {
  ZEPH_FORWARD(ListSharedBuddy(folder, page, count, result));
}

Status VelmorDataStoreProxy::EditPrivileges(const ContainerInfo& folder,
                                            const std::vector<std::uint64_t>& buddyIds,
                                            AsyncResultOut result) {
  ZEPH_FORWARD(EditPrivileges(folder, buddyIds, result));
}

Status VelmorDataStoreProxy::UnShareContainer(const ContainerInfo& folder,
                                              const std::vector<std::uint64_t>& buddyIds,
                                              AsyncResultOut result) {
  ZEPH_FORWARD(UnShareContainer(folder, buddyIds, result));
}

Status VelmorDataStoreProxy::GetAccountLabel(std::string* label) {
  // Unlike the others, this call has no result; with no target *label is not written, so the
  // caller must check the status before reading it.
  ZEPH_FORWARD(GetAccountLabel(label));
}

Status VelmorDataStoreProxy::DelShareContainer(const ContainerInfo& folder, AsyncResultOut result) {
  ZEPH_FORWARD(DelShareContainer(folder, result));
}

Status VelmorDataStoreProxy::CreateLink(const ItemInfo& file, std::int32_t number,
                                        const std::string& expiryDate, AsyncResultOut result) {
  // number and expiryDate pass through unchanged; the proxy does not parse the date.
  ZEPH_FORWARD(CreateLink(file, number, expiryDate, result));
}

Status VelmorDataStoreProxy::DeleteLink(const ItemInfo& file, AsyncResultOut result) {
  ZEPH_FORWARD(DeleteLink(file, result));
}

Status VelmorDataStoreProxy::ChangeLink(const ItemInfo& file, std::int32_t number,
                                        const std::string& expiryDate, const std::string& password,
                                        AsyncResultOut result) {
  // The password is forwarded without being logged or kept by the proxy.
  ZEPH_FORWARD(ChangeLink(file, number, expiryDate, password, result));
}

Status VelmorDataStoreProxy::GetLinkDetail(const ItemInfo& file, AsyncResultOut result) {
  ZEPH_FORWARD(GetLinkDetail(file, result));
}

Status VelmorDataStoreProxy::SendLinkByMail(const std::string& id, const std::string& address,
                                            const std::string& content, AsyncResultOut result) {
  // id, address and content go to the target in this order, unchanged.
  ZEPH_FORWARD(SendLinkByMail(id, address, content, result));
}

Status VelmorDataStoreProxy::SendLink(const std::string& address, const std::string& link,
                                      const std::string& fileName, AsyncResultOut result) {
  ZEPH_FORWARD(SendLink(address, link, fileName, result));
}

Status VelmorDataStoreProxy::DeleteItem(const ItemInfo& file, AsyncResultOut result) {
  // Deletion is forwarded without any check of file in the proxy.
  ZEPH_FORWARD(DeleteItem(file, result));
}

Status VelmorDataStoreProxy::RenameItem(const ItemInfo& file, const std::string& newName,
                                        AsyncResultOut result) {
  ZEPH_FORWARD(RenameItem(file, newName, result));
}

Status VelmorDataStoreProxy::MoveItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                                      const ContainerInfo& targetParent, std::int32_t overwrite,
                                      AsyncResultOut result) {
  // overwrite is forwarded as the raw integer the caller gave.
  ZEPH_FORWARD(MoveItem(file, sourceParent, targetParent, overwrite, result));
}

Status VelmorDataStoreProxy::CopyItem(const ItemInfo& file, const ContainerInfo& sourceParent,
                                      const ContainerInfo& targetParent, std::int32_t overwrite,
                                      AsyncResultOut result) {
  ZEPH_FORWARD(CopyItem(file, sourceParent, targetParent, overwrite, result));
}

Status VelmorDataStoreProxy::CreateItem(const ContainerInfo& parent, const ItemInfo& file,
                                        std::int32_t overwrite, AsyncResultOut result) {
  ZEPH_FORWARD(CreateItem(parent, file, overwrite, result));
}

Status VelmorDataStoreProxy::OpenItem(const ItemInfo& file, std::int32_t mode,
                                      AsyncResultOut result) {
  ZEPH_FORWARD(OpenItem(file, mode, result));
}

Status VelmorDataStoreProxy::ReadItem(const ItemInfo& file, std::int64_t offset,
                                      std::int32_t length, AsyncResultOut result) {
  // offset and length are forwarded unchecked; a negative value reaches the target as it is.
  ZEPH_FORWARD(ReadItem(file, offset, length, result));
}

Status VelmorDataStoreProxy::WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset,
                                       std::int32_t length, AsyncResultOut result) {
  // data is moved into the target's call rather than copied again; with no target the parameter is
  // destroyed when this function returns.
  ZEPH_FORWARD(WriteItem(file, std::move(data), offset, length, result));
}

Status VelmorDataStoreProxy::CompleteItem(const ItemInfo& file, std::int32_t overwrite,
                                          AsyncResultOut result) {
  // Like every forwarder here, this returns the target's status as its own.
  ZEPH_FORWARD(CompleteItem(file, overwrite, result));
}

#undef ZEPH_FORWARD

}  // namespace zeph
