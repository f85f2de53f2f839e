// The folder and file operations of VelmorDataStoreRemote: listing a folder's sub-folders
// with its file count, listing a page of its files, and creating, deleting, renaming,
// moving and copying folders and files (slots 3-8 and 23-26; kinds 0, 1 and 7-14), with the
// answer handling of the kinds that carry data (0, 1, 11). The others use the generic
// success-only rule of the frame.
#include <cstdio>
#include <ctime>

#include "core/log_mgr.h"
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/privilege_text.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

namespace {

// Log tag for the warnings written when a listing entry is skipped for an unusable name.
constexpr const char* kTag = "VelmorDataStoreRemote";

constexpr const char* kListAndCountPath = "/directory/listandcount/%1%";
// Placeholders are the folder id, the fixed text LOGO, the sort order text, the first index and
// the count. Folder 42 with first 0 and count 100 gives "/file/listrandom/42/LOGO/<order>/0/100".
constexpr const char* kListFilesPath = "/file/listrandom/%1%/%2%/%3%/%4%/%5%";
constexpr const char* kCreateDirPath = "/directory/create";
constexpr const char* kCreateUploadDirPath = "/directory/uploaddir";
constexpr const char* kCreateDirForm = "parentid=%1%&dirname=%2%";
constexpr const char* kDeleteDirPath = "/directory/delete";
constexpr const char* kDeleteDirForm = "dirid=%1%";
constexpr const char* kRenameDirPath = "/directory/rename";
constexpr const char* kRenameDirForm = "dirid=%1%&dirname=%2%";
constexpr const char* kMoveDirPath = "/directory/move";
constexpr const char* kMoveDirForm = "dirid=%1%&targetid=%2%";
constexpr const char* kDeleteFilePath = "/file/delete";
constexpr const char* kDeleteFileForm = "fileid=%1%";
constexpr const char* kRenameFilePath = "/file/rename";
constexpr const char* kRenameFileForm = "fileid=%1%&filename=%2%";
constexpr const char* kMoveFilePath = "/file/move";
constexpr const char* kCopyFilePath = "/file/copy";
// Shared by move and copy. The override field is "1" for any nonzero overwrite argument and "0"
// otherwise.
constexpr const char* kMoveCopyFileForm = "fileid=%1%&targetid=%2%&override=%3%";

// Privilege bits that choose the upload-folder form of a new folder.
constexpr std::int32_t kUploadOnlyBit = 0x40;
// A parent with both bits set takes the ordinary create path. Only a parent that is upload-only
// without this bit takes the upload-folder path.
constexpr std::int32_t kOwnerBit = 0x8000;

// Identifiers travel as unsigned decimal text, whatever integer IdAsUint64 reads out of the
// std::any.
std::string Id(const std::any& id) { return std::to_string(IdAsUint64(id)); }

std::string Decimal32(std::int32_t n) { return std::to_string(n); }

// A name from the service becomes part of a path in the store cache; one that would reach
// outside its folder there ("/", NUL, ".", "..", or empty) is dropped from the listing.
bool IsUsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Number of UTF-8 characters (bytes that do not continue a sequence).
std::size_t Utf8Length(const std::string& text) {
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx). "é" is the two bytes 0xC3 0xA9,
  // and only 0xC3 is counted, giving 1.
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// "year-month-day hour:minute:second" in local time -> 100-ns units since 1601 (UTC).
// Missing fields count as 0; a text without any number gives 0.
std::int64_t FileTimeFromLocalText(const std::string& text) {
  int f[6] = {0, 0, 0, 0, 0, 0};
  // sscanf returns how many fields it filled, so a partial text keeps the rest at 0. A text with
  // only year and month leaves the day at 0, which mktime normalizes to the last day of the month
  // before.
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  // n is 0 when no number matches at the start and EOF (negative) for an empty text; both give 0.
  if (n <= 0) return 0;
  std::tm tm{};
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  // -1 lets mktime decide whether daylight saving applies at that local time instead of forcing it
  // on or off.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return 0;
  // 11644473600 is the number of seconds from 1601 to 1970, and multiplying by 10000000 turns
  // seconds into 100-ns units. A t of 0 gives 116444736000000000.
  return (static_cast<std::int64_t>(t) + 11644473600LL) * 10000000LL;
}

bool HasLockExtension(const std::string& name) {
  // The last dot decides, so "a.tar.lock" is checked on "lock", and a name without a dot never
  // matches.
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  // Setting bit 0x20 lowercases ASCII letters, so "LOCK" and "Lock" both become "lock". The size
  // check above keeps "locks" out.
  for (char& c : ext) c = static_cast<char>(c | 0x20);
  return ext == "lock";
}

}  // namespace

// --- slots

Status VelmorDataStoreRemote::ListSubContainersAndItemCount(const ContainerInfo& folder,
                                                            AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtListSubContainersAndItemCount,
                    FormatPlaceholders(kListAndCountPath, {Id(folder.id)}), folder.path, {},
                    result);
}

Status VelmorDataStoreRemote::ListSubItems(const ContainerInfo& folder, std::int32_t first,
                                           std::int32_t count, ItemSortOrder order,
                                           AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtListSubItems,
                    FormatPlaceholders(kListFilesPath, {Id(folder.id), "LOGO",
                                                        ItemSortOrderText(order),
                                                        Decimal32(first), Decimal32(count)}),
                    folder.path, {}, result);
}

Status VelmorDataStoreRemote::CreateContainer(const ContainerInfo& parent,
                                              const ContainerInfo& newFolder,
                                              AsyncResultOut result) {
  // Only a sub-account session picks the upload-folder request, and only under an upload-only
  // (0x40) parent without the owner bit (0x8000). For a sub-account, parent privilege 0x40 takes
  // /directory/uploaddir and 0x8040 takes /directory/create.
  const bool uploadDir = values_.subAccount && (parent.privilege & kUploadOnlyBit) != 0 &&
                         (parent.privilege & kOwnerBit) == 0;
  return SendApiPost(
      HttpRequestType::hrtCreateContainer, uploadDir ? kCreateUploadDirPath : kCreateDirPath,
      FormatPlaceholders(kCreateDirForm, {Id(parent.id), PercentEncodeName(newFolder.name)}),
      parent.path, std::any(newFolder.name), result);
}

Status VelmorDataStoreRemote::DeleteContainer(const ContainerInfo& folder, AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtDeleteContainer, kDeleteDirPath,
                     FormatPlaceholders(kDeleteDirForm, {Id(folder.id)}), folder.path, {}, result);
}

Status VelmorDataStoreRemote::RenameContainer(const ContainerInfo& folder,
                                              const std::string& newName,
                                              AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtRenameContainer, kRenameDirPath,
                     FormatPlaceholders(kRenameDirForm, {Id(folder.id), PercentEncodeName(newName)}),
                     folder.path, {}, result);
}

// The source parent and the option are not sent; the request names only the folder and its new
// parent.
Status VelmorDataStoreRemote::MoveContainer(const ContainerInfo& folder, const ContainerInfo&,
                                            const ContainerInfo& targetParent, std::int32_t,
                                            AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtMoveContainer, kMoveDirPath,
                     FormatPlaceholders(kMoveDirForm, {Id(folder.id), Id(targetParent.id)}),
                     folder.path, {}, result);
}

Status VelmorDataStoreRemote::DeleteItem(const ItemInfo& file, AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtDeleteItem, kDeleteFilePath,
                     FormatPlaceholders(kDeleteFileForm, {Id(file.id)}), file.path, {}, result);
}

Status VelmorDataStoreRemote::RenameItem(const ItemInfo& file, const std::string& newName,
                                         AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtRenameItem, kRenameFilePath,
                     FormatPlaceholders(kRenameFileForm, {Id(file.id), PercentEncodeName(newName)}),
                     file.path, {}, result);
}

Status VelmorDataStoreRemote::MoveItem(const ItemInfo& file, const ContainerInfo&,
                                       const ContainerInfo& targetParent, std::int32_t overwrite,
                                       AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtMoveItem, kMoveFilePath,
                     FormatPlaceholders(kMoveCopyFileForm, {Id(file.id), Id(targetParent.id),
                                                            overwrite ? "1" : "0"}),
                     file.path, {}, result);
}

Status VelmorDataStoreRemote::CopyItem(const ItemInfo& file, const ContainerInfo&,
                                       const ContainerInfo& targetParent, std::int32_t overwrite,
                                       AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtCopyItem, kCopyFilePath,
                     FormatPlaceholders(kMoveCopyFileForm, {Id(file.id), Id(targetParent.id),
                                                            overwrite ? "1" : "0"}),
                     file.path, {}, result);
}

// --- answers

bool VelmorDataStoreRemote::HandleFolderAnswer(RemoteCall& call, const HttpResponse& response) {
  // Only the three kinds that carry data are handled here. Returning false leaves every other kind
  // to the frame's generic success-only rule.
  switch (call.kind) {
    case HttpRequestType::hrtListSubContainersAndItemCount:
    case HttpRequestType::hrtListSubItems:
    case HttpRequestType::hrtCreateContainer:
      break;
    default:
      return false;
  }
  JsonResponse envelope;
  // An answer counts as accepted only when the body parses and its result flag is set, so an
  // unreadable body is treated like a refusal.
  const bool accepted = Succeeded(envelope.Parse(response.body)) && envelope.result;

  if (call.kind == HttpRequestType::hrtCreateContainer) {
    // An existing folder of that name (state 2006) still yields its id.
    if (!accepted && envelope.state != 2006) {
      call.result->Complete(StatusFromServiceState(envelope.state));
      return true;
    }
    // The id must be a JSON text. An accepted answer, or one with state 2006, that has no id is
    // mapped as refused.
    const std::string* id = envelope.object ? json::TextField(*envelope.object, "id") : nullptr;
    if (!id) {
      CompleteRefused(call, envelope);
      return true;
    }
    // call.extra holds the name stored by CreateContainer. If it is not a string, the new
    // container gets an empty name and the path call.path + "/".
    const std::string* name = std::any_cast<std::string>(&call.extra);
    ContainerInfo info;
    info.name = name ? *name : std::string();
    // call.path is the parent's path, so parent "/Disk/" with name "A" gives "/Disk/A/".
    info.path = call.path + info.name + "/";
    info.id = json::DecimalToU64(*id);
    // State 2006 completes as success but with kFileExists in the tuple, so the caller gets the
    // existing folder's id and can tell it from a new one.
    CompleteOk(call, CreateContainerTuple{envelope.state == 2006 ? kFileExists : kOk,
                                          std::make_shared<Container>(std::move(info))});
    return true;
  }

  if (!accepted) {
    CompleteRefused(call, envelope);
    return true;
  }
  const json::Object& object = *envelope.object;

  if (call.kind == HttpRequestType::hrtListSubContainersAndItemCount) {
    auto containers = std::make_shared<ContainerList>();
    if (const auto* list = json::Field<json::Array>(object, "list")) {
      for (const json::Object* element : json::ObjectsIn(*list)) {
        const std::string* dirId = json::TextField(*element, "dirid");
        const std::string* dirName = json::TextField(*element, "dirname");
        const std::string* isShare = json::TextField(*element, "isshare");
        const std::string* privilege = json::TextField(*element, "privilege");
        // An element missing any of the four required texts is dropped without a warning;
        // ownername is optional.
        if (!dirId || !dirName || !isShare || !privilege) continue;
        if (!IsUsableName(*dirName)) {
          LogWarn(kTag, "listing of %s: folder name not usable, skipped", call.path.c_str());
          continue;
        }
        ContainerInfo info;
        info.name = *dirName;
        info.path = call.path + info.name + "/";
        info.id = json::DecimalToU64(*dirId);
        info.spaceKind = ContainerKind::kOrdinary;
        // The privilege arrives as decimal text and is cut to 32 bits by the cast.
        info.privilege = static_cast<std::int32_t>(json::DecimalToU64(*privilege));
        if (const std::string* owner = json::TextField(*element, "ownername")) {
          info.ownerLabel = *owner;
        }
        // A label of two or more characters gets the privilege text appended in parentheses, so
        // "ab" becomes "ab(<text>)". An empty or one-character label stays as it is.
        if (Utf8Length(info.ownerLabel) > 1) {
          info.ownerLabel.push_back('(');
          info.ownerLabel.append(PrivilegeText(info.privilege));
          info.ownerLabel.push_back(')');
        }
        containers->push_back(std::make_unique<Container>(std::move(info)));
      }
    }
    std::int32_t files = 0;
    // files is read only as a JSON number, so when it is absent or of another type the count is 0.
    // A value above the int32 range is truncated by the cast.
    if (const auto* count = json::Field<std::uint64_t>(object, "files")) {
      files = static_cast<std::int32_t>(*count);
    }
    CompleteOk(call, ListSubContainersTuple{kOk, std::move(containers), files});
    return true;
  }

  // hrtListSubItems
  auto items = std::make_shared<ItemList>();
  // A missing list field yields an empty list that still completes as success.
  if (const auto* list = json::Field<json::Array>(object, "list")) {
    for (const json::Object* element : json::ObjectsIn(*list)) {
      const std::string* fileId = json::TextField(*element, "fileid");
      const std::string* name = json::TextField(*element, "name");
      const std::string* size = json::TextField(*element, "size");
      const std::string* modifyTime = json::TextField(*element, "modifytime");
      const std::string* uploadTime = json::TextField(*element, "time");
      const std::string* state = json::TextField(*element, "state");
      const std::string* sec = json::TextField(*element, "sec");
      // All seven texts are required; linkid alone is optional.
      if (!fileId || !name || !size || !modifyTime || !uploadTime || !state || !sec) continue;
      if (!IsUsableName(*name)) {
        LogWarn(kTag, "listing of %s: file name not usable, skipped", call.path.c_str());
        continue;
      }
      ItemInfo info;
      info.name = *name;
      // A file path gets no trailing slash, unlike a folder path.
      info.path = call.path + info.name;
      info.id = json::DecimalToU64(*fileId);
      info.size = static_cast<std::int64_t>(json::DecimalToU64(*size));
      info.modifyTime = FileTimeFromLocalText(*modifyTime);
      info.uploadTime = FileTimeFromLocalText(*uploadTime);
      // Only the exact texts "1" and "4" set their flags; any other state leaves both at 0.
      info.inState1 = *state == "1" ? 1 : 0;
      info.inState4 = *state == "4" ? 1 : 0;
      // A file is marked encrypted when sec is "1" or its name ends in .lock in any letter case.
      info.encryption = (*sec == "1" || HasLockExtension(info.name)) ? EncryptionMark::kEncrypted
                                                                      : EncryptionMark::kPlain;
      // Without linkid, the item's link id stays as ItemInfo leaves it.
      if (const std::string* linkId = json::TextField(*element, "linkid")) {
        info.linkId = json::DecimalToU64(*linkId);
      }
      items->push_back(std::make_unique<Item>(std::move(info)));
    }
  }
  CompleteOk(call, ListSubItemsTuple{kOk, std::move(items)});
  return true;
}

}  // namespace zeph
