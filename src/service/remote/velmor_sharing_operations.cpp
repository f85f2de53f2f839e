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
// Form values: identifiers are unsigned decimals; a list of colleague ids is their texts
// joined with ",". Every other text (passwords, dates, mail addresses and contents, links,
// codes, code ids) goes as UTF-8 through EscapeFormValue: only "%", "&" and "+" are
// escaped, so the service reads back exactly the text given, and a value holding "&" or
// "name=" cannot cut the form or add a field to it.
//
// Secrets: link passwords travel in request bodies, which the frame never logs; nothing
// here logs a password, a mail address or a mail content.
//
// Answers (HTTP I/O thread, never blocking):
//  - kinds 15-17, 23-25 and 28-30 carry no data: the frame's success-only rule;
//  - kinds 18, 19, 26, 27 read their data from an accepted answer, and a refused or
//    unreadable one takes the frame's refused-request mapping (CompleteRefused);
//  - kinds 21 (link creation) and 22 (link detail) have their own refusal rule: the status
//    is the service's state (0x80070000 + state), or 0x80070057 when the answer carries no
//    state or cannot be read, and the result's tuple carries that status and the service's
//    errmsg (also set as the result's message).
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"
#include "service/remote/velmor_data_store_upload_disk.h"

namespace zeph {

namespace {

constexpr const char* kShareAddPath = "/share/addsharedir";
constexpr const char* kShareEditPath = "/share/editsharedir";
// userid takes the joined id list, so one request grants the same privilege to several colleagues.
constexpr const char* kShareForm = "dirid=%1%&userid=%2%&privilege=%3%";
constexpr const char* kUnsharePath = "/share/unsharedir";
constexpr const char* kUnshareForm = "dirid=%1%&userid=%2%";
constexpr const char* kLeaveSharePath = "/share/cancelsharedir";  // a folder shared with the user
constexpr const char* kEndSharesPath = "/share/removeshare";      // the owner ends every share
constexpr const char* kDirForm = "dirid=%1%";
// Page and count fill the two placeholders, and the list is asked for in timedesc order.
constexpr const char* kContactListPath = "/contact/list/LOGO/timedesc/%1%/%2%";
// The folder id, the sort text, the page and the count fill the four placeholders in that order.
constexpr const char* kDirAccessPath = "/share/diraccess/%1%/LOGO/%2%/%3%/%4%";

constexpr const char* kGetCodesPath = "/file/getcodes/%1%";
// The same request with the link number appended. CreateLink uses the shorter form when it sends
// an expiry date.
constexpr const char* kGetCodesNumberPath = "/file/getcodes/%1%/%2%";
constexpr const char* kRemoveCodesPath = "/file/removecodes/%1%";
constexpr const char* kChangeCodesPath = "/file/changecodes/%1%";
constexpr const char* kChangeCodesNumberPath = "/file/changecodes/%1%/%2%";
constexpr const char* kLinkDetailPath = "/file/clientlinkdetail/%1%";
// Both single-field forms receive their value through EscapeFormValue, never raw.
constexpr const char* kLinkPasswordForm = "linkpwd=%1%";
constexpr const char* kExpiryForm = "overdate=%1%";
constexpr const char* kSendToEmailPath = "/file/sendtoemail";
constexpr const char* kSendToEmailForm = "id=%1%&mailAddress=%2%&content=%3%";
constexpr const char* kSendLinkPath = "/file/sendlink";
constexpr const char* kSendLinkForm = "email=%1%&link=%2%&filename=%3%";

constexpr const char* kListCodesPath = "/accesscode/listsingle/%1%/TEXT/timedesc";
constexpr const char* kCreateCodePath = "/accesscode/createcode/%1%";
constexpr const char* kDeleteCodesPath = "/accesscode/delete";
// codeids takes the caller's text as one escaped value; it is neither split nor joined here.
constexpr const char* kDeleteCodesForm = "codeids=%1%";
constexpr const char* kEditCodePath = "/accesscode/editcode";
constexpr const char* kEditCodeForm = "codeid=%1%&expiration=%2%";
constexpr const char* kSendCodePath = "/accesscode/sendtoemail";
constexpr const char* kSendCodeForm = "code=%1%&emailvalue=%2%&content=%3%&codeid=%4%";

// The upload space: no sec value is sent.
constexpr const char* kCodeCreatePath = "/accesscode/preupload";
// %4% is a field name, not a value: both the key and its value come from CreateItemValues. Name,
// size and time are inserted as CreateItemValues returns them, with no escaping applied here.
constexpr const char* kCodeCreateForm =
    "code=%1%&filename=%2%&size=%3%&%4%=%5%&lastmodifytime=%6%";
constexpr const char* kCodeCommitPath = "/accesscode/uploadover";
// code is the upload code and token is the file's transfer token.
constexpr const char* kCodeCommitForm = "fileid=%1%&code=%2%&token=%3%";

// An accepted link-creation answer without a link: state 1606, "Unkown error" (sic: the
// text the dialogs have always shown).
constexpr std::int32_t kNoLinkState = 1606;
constexpr const char* kNoLinkMessage = "Unkown error";

std::string Id(const std::any& id) { return std::to_string(IdAsUint64(id)); }

std::string Decimal32(std::int32_t n) { return std::to_string(n); }

// "1,2,3" (no trailing comma; empty for no ids).
std::string JoinIds(const std::vector<std::uint64_t>& ids) {
  // {7, 12} gives "7,12", and an empty vector gives "", which is then sent as an empty userid.
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(std::to_string(ids[i]));
  }
  return out;
}

// The id a link request names: the file's link id when it has one, else the file id.
std::string LinkTarget(const ItemInfo& file) {
  // A link id of 0 counts as none, so link id 0 with file id 55 names "55".
  const std::uint64_t linkId = IdAsUint64(file.linkId);
  return std::to_string(linkId != 0 ? linkId : IdAsUint64(file.id));
}

const std::string* Text(const json::Object& object, std::string_view key) {
  return json::TextField(object, key);
}

std::string TextOrEmpty(const json::Object& object, std::string_view key) {
  const std::string* text = json::TextField(object, key);
  return text ? *text : std::string();
}

// "pagesum" as a JSON number; 0 when absent.
std::uint64_t PageSum(const json::Object& object) {
  // An unsigned number is tried first, then a signed one; a negative pagesum wraps when cast to
  // unsigned.
  if (const auto* n = json::Field<std::uint64_t>(object, "pagesum")) return *n;
  if (const auto* n = json::Field<std::int64_t>(object, "pagesum")) return static_cast<std::uint64_t>(*n);
  return 0;
}

std::unique_ptr<BuddyInfo> BuddyFromContact(const json::Object& element) {
  const std::string* userId = Text(element, "userid");
  const std::string* name = Text(element, "name");
  const std::string* domain = Text(element, "domain");
  const std::string* joinTime = Text(element, "jointime");
  const std::string* email = Text(element, "email");
  const std::string* msn = Text(element, "msn");
  const std::string* photo = Text(element, "photo");
  // All seven texts are required. An element missing one yields nullptr, and the caller drops it.
  if (!userId || !name || !domain || !joinTime || !email || !msn || !photo) return nullptr;
  auto buddy = std::make_unique<BuddyInfo>();
  buddy->name = *name;
  buddy->email = *email;
  buddy->msn = *msn;
  buddy->domain = *domain;
  buddy->photo = *photo;
  buddy->joinTime = *joinTime;
  buddy->id = json::DecimalToU64(*userId);
  return buddy;
}

// One share of a folder. The two free texts carry the share's acceptance ("isrevert") and
// the shared folder's name ("directoryname").
std::unique_ptr<BuddyInfoEx> BuddyFromShare(const json::Object& element) {
  const std::string* shareId = Text(element, "id");
  const std::string* uid = Text(element, "uid");
  const std::string* dirId = Text(element, "dirid");
  const std::string* uname = Text(element, "uname");
  const std::string* dirName = Text(element, "directoryname");
  const std::string* privilege = Text(element, "privilege");
  const std::string* domain = Text(element, "domain");
  const std::string* isRevert = Text(element, "isrevert");
  const std::string* shareTime = Text(element, "sharetime");
  if (!shareId || !uid || !dirId || !uname || !dirName || !privilege || !domain || !isRevert ||
      !shareTime) {
    return nullptr;
  }
  auto share = std::make_unique<BuddyInfoEx>();
  share->buddy.name = *uname;
  share->buddy.domain = *domain;
  // The share time is stored in the buddy's join-time field.
  share->buddy.joinTime = *shareTime;
  // The ids are parsed as unsigned and then stored as signed 64-bit values.
  share->buddy.id = static_cast<std::int64_t>(json::DecimalToU64(*uid));
  share->privilege = static_cast<std::int32_t>(json::DecimalToU64(*privilege));  // low 32 bits
  share->revertText1 = *isRevert;
  share->revertText2 = *dirName;
  share->shareId = static_cast<std::int64_t>(json::DecimalToU64(*shareId));
  return share;
}

bool CodeFromList(const json::Object& element, ContainerCode* code) {
  const std::string* codeId = Text(element, "codeid");
  const std::string* directoryId = Text(element, "directoryid");
  const std::string* text = Text(element, "code");
  const std::string* expireTime = Text(element, "expiretime");
  const std::string* name = Text(element, "name");
  const std::string* logoUrl = Text(element, "logourl");
  const std::string* isExpired = Text(element, "isexpired");
  const std::string* dirName = Text(element, "dirname");
  // All eight texts are required; isexpired is checked for presence but is not stored.
  if (!codeId || !directoryId || !text || !expireTime || !name || !logoUrl || !isExpired ||
      !dirName) {
    return false;
  }
  code->codeId = *codeId;
  code->text2 = *text;
  code->text3 = *name;
  code->expireTime = *expireTime;
  code->ownerOrLogo = *logoUrl;
  code->directoryId = *directoryId;
  code->directoryName = *dirName;
  // uploadHref and link are optional and become empty when absent.
  code->uploadHref = TextOrEmpty(element, "uploadHref");
  code->link = TextOrEmpty(element, "link");
  return true;
}

// The refusal of a link answer (kinds 21, 22): the service's state, else 0x80070057.
Status LinkRefusalStatus(const JsonResponse& envelope) {
  // A state of 0 counts as no state and gives kInvalidArg.
  return envelope.state != 0 ? StatusFromServiceState(envelope.state) : kInvalidArg;
}

}  // namespace

// --- sharing

Status VelmorDataStoreRemote::ShareContainer(const ContainerInfo& folder,
                                             const std::vector<std::uint64_t>& buddyIds,
                                             AsyncResultOut result) {
  // The folder's own privilege value is the one granted to every listed colleague.
  return SendApiPost(HttpRequestType::hrtShareContainer, kShareAddPath,
                     FormatPlaceholders(kShareForm, {Id(folder.id), JoinIds(buddyIds),
                                                     Decimal32(folder.privilege)}),
                     folder.path, {}, result);
}

Status VelmorDataStoreRemote::GetBuddyList(std::int32_t page, std::int32_t count,
                                           AsyncResultOut result) {
  // A POST with no form and no cache path; only the page and count in the URL choose the slice.
  return SendApiPost(HttpRequestType::hrtGetBuddyList,
                     FormatPlaceholders(kContactListPath, {Decimal32(page), Decimal32(count)}),
                     {}, {}, {}, result);
}

Status VelmorDataStoreRemote::ListSharedBuddy(const ContainerInfo& folder, std::int32_t page,
                                              std::int32_t count, AsyncResultOut result) {
  // The form is empty, and folder.path is passed as the call's path.
  return SendApiPost(HttpRequestType::hrtListSharedBuddy,
                     FormatPlaceholders(kDirAccessPath, {Id(folder.id), "timedesc",
                                                         Decimal32(page), Decimal32(count)}),
                     {}, folder.path, {}, result);
}

Status VelmorDataStoreRemote::EditPrivileges(const ContainerInfo& folder,
                                             const std::vector<std::uint64_t>& buddyIds,
                                             AsyncResultOut result) {
  // Same form as ShareContainer but on the edit path. It also uses the same request kind, so its
  // answer follows the same rule.
  return SendApiPost(HttpRequestType::hrtShareContainer, kShareEditPath,
                     FormatPlaceholders(kShareForm, {Id(folder.id), JoinIds(buddyIds),
                                                     Decimal32(folder.privilege)}),
                     folder.path, {}, result);
}

Status VelmorDataStoreRemote::UnShareContainer(const ContainerInfo& folder,
                                               const std::vector<std::uint64_t>& buddyIds,
                                               AsyncResultOut result) {
  // Removes only the listed colleagues from the folder's share.
  return SendApiPost(HttpRequestType::hrtDelShareContainer, kUnsharePath,
                     FormatPlaceholders(kUnshareForm, {Id(folder.id), JoinIds(buddyIds)}),
                     folder.path, {}, result);
}

Status VelmorDataStoreRemote::DelShareContainer(const ContainerInfo& folder,
                                                AsyncResultOut result) {
  // The space kind chooses the request: a folder shared with the user is left, and any other
  // folder has all its shares ended.
  const bool sharedWithMe = folder.spaceKind == ContainerKind::kSharedWithMe;
  return SendApiPost(HttpRequestType::hrtUnShareContainer,
                     sharedWithMe ? kLeaveSharePath : kEndSharesPath,
                     FormatPlaceholders(kDirForm, {Id(folder.id)}), folder.path, {}, result);
}

// --- links

Status VelmorDataStoreRemote::CreateLinkWithPassword(const ItemInfo& file, std::int32_t number,
                                                     const std::string& password,
                                                     AsyncResultOut result) {
  std::string path = FormatPlaceholders(kGetCodesNumberPath, {Id(file.id), Decimal32(number)});
  // With no password, the link is created by a GET on the numbered path. Otherwise the same path
  // is POSTed with the escaped password.
  if (password.empty()) {
    return SendApiGet(HttpRequestType::hrtCreateLink, std::move(path), file.path, {}, result);
  }
  return SendApiPost(HttpRequestType::hrtCreateLink, std::move(path),
                     FormatPlaceholders(kLinkPasswordForm, {EscapeFormValue(password)}),
                     file.path, {}, result);
}

Status VelmorDataStoreRemote::CreateLink(const ItemInfo& file, std::int32_t number,
                                         const std::string& expiryDate, AsyncResultOut result) {
  // Without an expiry date, this is the same GET as CreateLinkWithPassword with an empty password.
  if (expiryDate.empty()) {
    return SendApiGet(HttpRequestType::hrtCreateLink,
                      FormatPlaceholders(kGetCodesNumberPath, {Id(file.id), Decimal32(number)}),
                      file.path, {}, result);
  }
  // With an expiry date the path carries no number, so number is not sent at all.
  return SendApiPost(HttpRequestType::hrtCreateLink,
                     FormatPlaceholders(kGetCodesPath, {Id(file.id)}),
                     FormatPlaceholders(kExpiryForm, {EscapeFormValue(expiryDate)}), file.path,
                     {}, result);
}

Status VelmorDataStoreRemote::DeleteLink(const ItemInfo& file, AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtDeleteLink,
                    FormatPlaceholders(kRemoveCodesPath, {LinkTarget(file)}), file.path, {},
                    result);
}

// An expiry date wins over a password: only one of them is sent.
Status VelmorDataStoreRemote::ChangeLink(const ItemInfo& file, std::int32_t number,
                                         const std::string& expiryDate,
                                         const std::string& password, AsyncResultOut result) {
  if (!expiryDate.empty()) {
    return SendApiPost(HttpRequestType::hrtChangeLink,
                       FormatPlaceholders(kChangeCodesPath, {LinkTarget(file)}),
                       FormatPlaceholders(kExpiryForm, {EscapeFormValue(expiryDate)}), file.path,
                       {}, result);
  }
  // Without an expiry date the numbered path is used, carrying the password when there is one.
  std::string path =
      FormatPlaceholders(kChangeCodesNumberPath, {LinkTarget(file), Decimal32(number)});
  if (!password.empty()) {
    return SendApiPost(HttpRequestType::hrtChangeLink, std::move(path),
                       FormatPlaceholders(kLinkPasswordForm, {EscapeFormValue(password)}),
                       file.path, {}, result);
  }
  // With neither expiry nor password, a plain GET sends only the link target and the number.
  return SendApiGet(HttpRequestType::hrtChangeLink, std::move(path), file.path, {}, result);
}

Status VelmorDataStoreRemote::GetLinkDetail(const ItemInfo& file, AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtGetLinkDetail,
                    FormatPlaceholders(kLinkDetailPath, {LinkTarget(file)}), file.path, {},
                    result);
}

Status VelmorDataStoreRemote::SendLinkByMail(const std::string& id, const std::string& address,
                                             const std::string& content, AsyncResultOut result) {
  // Every value, the id included, is sent as escaped text, and no cache path is passed.
  return SendApiPost(HttpRequestType::hrtSendLink, kSendToEmailPath,
                     FormatPlaceholders(kSendToEmailForm,
                                        {EscapeFormValue(id), EscapeFormValue(address),
                                         EscapeFormValue(content)}),
                     {}, {}, result);
}

Status VelmorDataStoreRemote::SendLink(const std::string& address, const std::string& link,
                                       const std::string& fileName, AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtSendLink, kSendLinkPath,
                     FormatPlaceholders(kSendLinkForm,
                                        {EscapeFormValue(address), EscapeFormValue(link),
                                         EscapeFormValue(fileName)}),
                     {}, {}, result);
}

// --- access codes

Status VelmorDataStoreRemote::ListAccessCodes(const ContainerInfo& folder, AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtListAccessCodes,
                    FormatPlaceholders(kListCodesPath, {Id(folder.id)}), folder.path, {}, result);
}

Status VelmorDataStoreRemote::CreateAccessCode(const ContainerInfo& folder,
                                               AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtCreateAccessCode,
                    FormatPlaceholders(kCreateCodePath, {Id(folder.id)}), folder.path, {},
                    result);
}

Status VelmorDataStoreRemote::DeleteAccessCodes(const std::string& codeIds,
                                                AsyncResultOut result) {
  // codeIds is passed through as one escaped text, so the caller decides its separator.
  return SendApiPost(HttpRequestType::hrtDeleteAccessCodes, kDeleteCodesPath,
                     FormatPlaceholders(kDeleteCodesForm, {EscapeFormValue(codeIds)}), {}, {},
                     result);
}

Status VelmorDataStoreRemote::EditAccessCode(const std::string& codeId,
                                             const std::string& expiration,
                                             AsyncResultOut result) {
  return SendApiPost(
      HttpRequestType::hrtEditAccessCode, kEditCodePath,
      FormatPlaceholders(kEditCodeForm, {EscapeFormValue(codeId), EscapeFormValue(expiration)}),
      {}, {}, result);
}

Status VelmorDataStoreRemote::SendAccessCode(const std::string& code, const std::string& address,
                                             const std::string& content,
                                             const std::string& codeId, AsyncResultOut result) {
  return SendApiPost(HttpRequestType::hrtSendAccessCode, kSendCodePath,
                     FormatPlaceholders(kSendCodeForm,
                                        {EscapeFormValue(code), EscapeFormValue(address),
                                         EscapeFormValue(content), EscapeFormValue(codeId)}),
                     {}, {}, result);
}

// --- answers

// Kinds 18, 19, 21, 22, 26, 27 carry data; the other kinds of this family are success-only
// and are left to the generic rule.
bool VelmorDataStoreRemote::HandleSharingAnswer(RemoteCall& call, const HttpResponse& response) {
  // Only the six kinds that carry data are handled; every other kind returns false to the generic
  // rule.
  switch (call.kind) {
    case HttpRequestType::hrtGetBuddyList:
    case HttpRequestType::hrtListSharedBuddy:
    case HttpRequestType::hrtCreateLink:
    case HttpRequestType::hrtGetLinkDetail:
    case HttpRequestType::hrtListAccessCodes:
    case HttpRequestType::hrtCreateAccessCode:
      break;
    default:
      return false;
  }
  JsonResponse envelope;
  const bool accepted = Succeeded(envelope.Parse(response.body)) && envelope.result;

  if (call.kind == HttpRequestType::hrtCreateLink ||
      call.kind == HttpRequestType::hrtGetLinkDetail) {
    // Creation and detail share the refusal path, and detail selects which tuple shape is built.
    const bool detail = call.kind == HttpRequestType::hrtGetLinkDetail;
    Status status = kOk;
    std::string message;
    if (!accepted) {
      // A refused or unreadable answer keeps the service's errmsg for both the tuple and the
      // result message.
      status = LinkRefusalStatus(envelope);
      message = envelope.errmsg;
    } else if (!detail) {
      // An accepted creation must carry a non-empty url. An empty or absent url falls through to
      // state 1606 with the fixed message.
      std::string url = TextOrEmpty(*envelope.object, "url");
      if (!url.empty()) {
        CompleteOk(call, TextTuple{kOk, std::move(url)});
        return true;
      }
      status = StatusFromServiceState(kNoLinkState);
      message = kNoLinkMessage;
    } else {
      const json::Object& o = *envelope.object;
      // dist and used come as decimal texts that are parsed as unsigned 32-bit and cast to signed.
      // A missing one is parsed from an empty text.
      CompleteOk(call, LinkDetailTuple{kOk, TextOrEmpty(o, "url"),
                                       static_cast<std::int32_t>(
                                           json::DecimalToU32(TextOrEmpty(o, "dist"))),
                                       static_cast<std::int32_t>(
                                           json::DecimalToU32(TextOrEmpty(o, "used"))),
                                       TextOrEmpty(o, "overtime"), TextOrEmpty(o, "linkpwd")});
      return true;
    }
    // A failed link answer: the tuple still carries the status and the service's message.
    if (!message.empty()) call.result->SetMessage(message);
    if (detail) {
      // The failure tuple has the detail shape, with the message in its first text, zero counts
      // and empty remaining texts.
      call.result->CompleteWith(std::any(LinkDetailTuple{status, std::move(message), 0, 0, {}, {}}),
                                status);
    } else {
      call.result->CompleteWith(std::any(TextTuple{status, std::move(message)}), status);
    }
    return true;
  }

  // The remaining four kinds use the frame's refused-request mapping.
  if (!accepted) {
    CompleteRefused(call, envelope);
    return true;
  }
  const json::Object& object = *envelope.object;
  // list may be absent; each branch then completes with an empty list.
  const json::Array* list = json::Field<json::Array>(object, "list");

  switch (call.kind) {
    case HttpRequestType::hrtGetBuddyList: {
      auto buddies = std::make_shared<BuddyList>();
      if (list) {
        for (const json::Object* element : json::ObjectsIn(*list)) {
          if (auto buddy = BuddyFromContact(*element)) buddies->push_back(std::move(buddy));
        }
      }
      // pagesum goes into the tuple as read, or 0 when absent.
      CompleteOk(call, BuddyListTuple{kOk, PageSum(object), std::move(buddies)});
      return true;
    }
    case HttpRequestType::hrtListSharedBuddy: {
      auto shares = std::make_shared<BuddyExList>();
      if (list) {
        for (const json::Object* element : json::ObjectsIn(*list)) {
          if (auto share = BuddyFromShare(*element)) shares->push_back(std::move(share));
        }
      }
      CompleteOk(call, SharedBuddyTuple{kOk, PageSum(object), std::move(shares)});
      return true;
    }
    case HttpRequestType::hrtListAccessCodes: {
      auto codes = std::make_shared<ContainerCodeList>();
      if (list) {
        for (const json::Object* element : json::ObjectsIn(*list)) {
          ContainerCode code;
          // An element missing a required field is skipped. code is declared fresh each pass, so
          // no value carries over from a skipped element.
          if (CodeFromList(*element, &code)) codes->push_back(std::move(code));
        }
      }
      CompleteOk(call, AccessCodesTuple{kOk, std::move(codes)});
      return true;
    }
    // The gate above admits six kinds, and creation and detail return earlier, so only
    // hrtCreateAccessCode reaches this branch.
    default: {  // hrtCreateAccessCode
      // Every field is optional and becomes empty when absent.
      CompleteOk(call, AccessCodeTuple{kOk, TextOrEmpty(object, "id"),
                                       TextOrEmpty(object, "expiretime"),
                                       TextOrEmpty(object, "code"), TextOrEmpty(object, "ownerid"),
                                       TextOrEmpty(object, "uploadHref"),
                                       TextOrEmpty(object, "link")});
      return true;
    }
  }
}

// --- the upload space
//
// Files are created and committed with the upload code (the session's auth cookie value)
// in place of a folder id; the answers are those of the ordinary create and commit.

Status VelmorDataStoreUploadDisk::CreateItem(const ContainerInfo& parent, const ItemInfo& file,
                                             std::int32_t overwrite, AsyncResultOut result) {
  // CreateItemValues turns the file and the overwrite flag into the form's texts.
  const CreateItemForm f = CreateItemValues(file, overwrite);
  // The session's auth cookie value goes in the code field, where the ordinary request names a
  // folder id. Parent and file are handed to SendCreateItem along with the form.
  return SendCreateItem(kCodeCreatePath,
                        FormatPlaceholders(kCodeCreateForm,
                                           {EscapeFormValue(apiRequestor().authCookie()), f.name,
                                            f.size, f.overrideKey, f.overwrite, f.seconds}),
                        parent, file, result);
}

Status VelmorDataStoreUploadDisk::CompleteItem(const ItemInfo& file, std::int32_t,
                                               AsyncResultOut result) {
  // The overwrite argument is ignored. The commit names the file id, the upload code and the
  // file's transfer token, with the last two escaped.
  return SendApiPost(HttpRequestType::hrtCompleteItem, kCodeCommitPath,
                     FormatPlaceholders(kCodeCommitForm,
                                        {Id(file.id), EscapeFormValue(apiRequestor().authCookie()),
                                         EscapeFormValue(TransferToken(file))}),
                     file.path, {}, result);
}

}  // namespace zeph
