// The block transfer operations of VelmorDataStoreRemote and their answers.
//
// Owns: slots 27 CreateItem, 28 OpenItem, 29 ReadItem, 30 WriteItem, 31 CompleteItem and
// 38 Md5Sum; request kinds 2-6 (hrtOpenItem ... hrtCompleteItem) and 32 (hrtMd5Sum),
// answered by HandleTransferAnswer, which hands the stream kinds 33-36 on to
// HandleStreamAnswer (velmor_stream_operations.cpp). Create, open and commit go to the API
// host; block data and the checksum through the file requestor (the file-transfer host).
//
// Wire values: the file id in decimal; the transfer token is the TOKEN cookie of the create
// and open answers, kept by the caller in the item's versionId and sent as "t"; "a" is the
// file requestor's auth cookie; "random" a number 0-32767 fresh per request. Download
// ranges end inclusively (offset + length - 1); the block upload's range ends at
// offset + length. "a" and "t" are session secrets: nothing here logs a request path, and
// the requestor leaves the query (and the path segment that carries them for an upload
// block) out of its own lines.
//
// Threads: answers run on the HTTP I/O thread and never block; the random source is per
// thread.
#include <algorithm>
#include <cstdio>
#include <random>

#include "core/log_mgr.h"
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

namespace {

constexpr const char* kReadTag = "ReadItem";

constexpr const char* kCreatePath = "/file/preupload";
constexpr const char* kCreateForm =
    "dirid=%1%&filename=%2%&size=%3%&%4%=%5%&lastmodifytime=%6%&sec=%7%";
constexpr const char* kOpenPath = "/file/predownloadnoredirect/%1%";
constexpr const char* kReadPath = "/file/downloadblock/%1%?a=%2%&t=%3%&random=%4%";
constexpr const char* kWritePath = "/file/uploadblock/%1%%2%/a=%3%&t=%4%&random=%5%";
constexpr const char* kRangeHeaders = "range:bytes=%1%-%2%\r\nx-velmor-range:bytes=%3%-%4%";
constexpr const char* kCommitPath = "/file/uploadover/%1%/%2%?product=smb&a=%3%&t=%4%";
constexpr const char* kMd5Path = "/file/md5sum/%1%?a=%2%&t=%3%&random=%4%";

constexpr std::int64_t kEncryptionHeaderBytes = 20;
constexpr std::int64_t kFileTimeToUnixEpoch = 116444736000000000LL;  // 100-ns units

// Create-file answers below zero.
constexpr Status kCreateNoSpace = static_cast<Status>(0x804F0007u);       // -1
constexpr Status kCreateTooLarge = static_cast<Status>(0x804F0009u);      // -2, -10
constexpr Status kCreateSameFolder = static_cast<Status>(0x800700A1u);    // -3

std::string Id(const std::any& id) { return std::to_string(IdAsUint64(id)); }

bool HasId(const std::any& id) { return IdAsUint64(id) != 0; }

std::string RandomValue() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::to_string(std::uniform_int_distribution<int>(0, 32767)(engine));
}

// A value inside a URL: unreserved characters stay, every other byte is percent-encoded.
// Tokens and cookies are plain hexadecimal in practice and come out unchanged; a value with
// "&", "/", "?" or "#" cannot change the request's path or add query fields.
std::string UrlValue(std::string_view text, bool keepDot = false) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '~' || (b == '.' && keepDot)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

// The name's extension with its dot ("" when there is none).
std::string Extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string RangeHeaders(std::uint64_t start, std::uint64_t end) {
  const std::string s = std::to_string(start);
  const std::string e = std::to_string(end);
  return FormatPlaceholders(kRangeHeaders, {s, e, s, e});
}

std::string SecFlag(const ItemInfo& file) {
  const bool sec = file.encryption == EncryptionMark::kEncrypted ||
                   file.encryption == EncryptionMark::kAlreadyEncrypted;
  return std::string(1, sec ? '1' : '0');
}

// The leading decimal number of a create answer (optional sign, then digits); false when
// the text does not start with one.
bool LeadingNumber(const std::string& text, std::int64_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits = i;
  std::uint64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 19) {
    n = n * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  }
  if (i == digits) return false;
  *value = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
  return true;
}

Status CreateRefusal(std::int64_t code) {
  switch (code) {
    case -1: return kCreateNoSpace;
    case -2:
    case -10: return kCreateTooLarge;
    case -3: return kCreateSameFolder;
    case -4: return kFileExists;
    case -7: return kNoParentFolder;
    default: return kServiceFailure;
  }
}

}  // namespace

// --- shared with the upload space

VelmorDataStoreRemote::CreateItemForm VelmorDataStoreRemote::CreateItemValues(
    const ItemInfo& file, std::int32_t overwrite) {
  CreateItemForm form;
  form.name = PercentEncodeName(file.name);
  std::int64_t size = file.size;
  if (file.encryption == EncryptionMark::kEncrypted) size += kEncryptionHeaderBytes;
  form.size = std::to_string(size);
  form.overrideKey = PercentEncodeName("over_ride");
  form.overwrite.push_back(overwrite ? '1' : '0');
  form.seconds = std::to_string((file.modifyTime - kFileTimeToUnixEpoch) / 10000000);
  form.sec = SecFlag(file);
  return form;
}

Status VelmorDataStoreRemote::SendCreateItem(std::string path, std::string body,
                                             const ContainerInfo& parent, const ItemInfo& file,
                                             AsyncResultOut result) {
  if (!HasId(parent.id)) return kNoParentFolder;
  if (file.size == 0) return kEmptyUpload;
  return SendApiPost(HttpRequestType::hrtCreateItem, std::move(path), std::move(body),
                     parent.path, std::any(file), result);
}

std::string VelmorDataStoreRemote::TransferToken(const ItemInfo& file) {
  const auto* token = std::any_cast<std::string>(&file.versionId);
  return token ? *token : std::string();
}

// --- slots

Status VelmorDataStoreRemote::CreateItem(const ContainerInfo& parent, const ItemInfo& file,
                                         std::int32_t overwrite, AsyncResultOut result) {
  const CreateItemForm f = CreateItemValues(file, overwrite);
  return SendCreateItem(kCreatePath,
                        FormatPlaceholders(kCreateForm, {Id(parent.id), f.name, f.size,
                                                         f.overrideKey, f.overwrite, f.seconds,
                                                         f.sec}),
                        parent, file, result);
}

Status VelmorDataStoreRemote::OpenItem(const ItemInfo& file, std::int32_t mode,
                                       AsyncResultOut result) {
  if (mode != kOpenRead) return kNotImplemented;
  return SendApiGet(HttpRequestType::hrtOpenItem, FormatPlaceholders(kOpenPath, {Id(file.id)}),
                    file.path, {}, result);
}

Status VelmorDataStoreRemote::ReadItem(const ItemInfo& file, std::int64_t offset,
                                       std::int32_t length, AsyncResultOut result) {
  if (offset < 0 || length <= 0) return kInvalidArg;
  const auto start = static_cast<std::uint64_t>(offset);
  return SendFileGet(
      HttpRequestType::hrtReadItem,
      FormatPlaceholders(kReadPath, {Id(file.id), UrlValue(file_->authCookie()),
                                     UrlValue(TransferToken(file)), RandomValue()}),
      RangeHeaders(start, start + static_cast<std::uint64_t>(length) - 1),
      static_cast<std::size_t>(length), file.path, std::any(length), result);
}

Status VelmorDataStoreRemote::WriteItem(const ItemInfo& file, Buffer data, std::int64_t offset,
                                        std::int32_t length, AsyncResultOut result) {
  if (offset < 0 || length <= 0 || data.size() < static_cast<std::size_t>(length))
    return kInvalidArg;
  const auto start = static_cast<std::uint64_t>(offset);
  return SendFileRaw(
      HttpRequestType::hrtWriteItem,
      FormatPlaceholders(kWritePath, {Id(file.id), UrlValue(Extension(file.name), true),
                                      UrlValue(file_->authCookie()),
                                      UrlValue(TransferToken(file)), RandomValue()}),
      RangeHeaders(start, start + static_cast<std::uint64_t>(length)),
      std::string(data.begin(), data.begin() + length), file.path, {}, result);
}

Status VelmorDataStoreRemote::CompleteItem(const ItemInfo& file, std::int32_t,
                                           AsyncResultOut result) {
  return SendApiGet(HttpRequestType::hrtCompleteItem,
                    FormatPlaceholders(kCommitPath, {Id(file.id), SecFlag(file),
                                                     UrlValue(file_->authCookie()),
                                                     UrlValue(TransferToken(file))}),
                    file.path, {}, result);
}

Status VelmorDataStoreRemote::Md5Sum(const ItemInfo& file, AsyncResultOut result) {
  return SendFileGet(
      HttpRequestType::hrtMd5Sum,
      FormatPlaceholders(kMd5Path, {Id(file.id), UrlValue(file_->authCookie()),
                                    UrlValue(TransferToken(file)), RandomValue()}),
      std::string(), 0, file.path, {}, result);
}

// --- answers

namespace {

void CompleteCreate(RemoteCall& call, const HttpResponse& response) {
  JsonResponse envelope;
  envelope.Parse(response.body);
  if (!envelope.result && envelope.state != 0) {
    std::string message;
    const Status status = MapRefusedState(envelope.state, envelope.errmsg, &message);
    if (!message.empty()) call.result->SetMessage(std::move(message));
    call.result->Complete(status);
    return;
  }
  std::int64_t number = 0;
  if (!LeadingNumber(response.body, &number)) {
    call.result->Complete(kServiceFailure);
    return;
  }
  if (number < 0) {
    call.result->Complete(CreateRefusal(number));
    return;
  }
  // "id|ignored|transfer host"
  const std::string& body = response.body;
  const auto bar1 = body.find('|');
  const auto bar2 = bar1 == std::string::npos ? std::string::npos : body.find('|', bar1 + 1);
  const std::string host = bar2 == std::string::npos ? std::string() : body.substr(bar2 + 1);
  const std::string token = HttpRequestor::GetCookieValue(response.setCookies, "TOKEN");
  // Without a token no block of the file can be sent; without an id there is no file.
  if (token.empty() || number == 0) {
    call.result->Complete(kServiceFailure);
    return;
  }
  const auto* requested = std::any_cast<ItemInfo>(&call.extra);
  auto item = std::make_shared<Item>(requested ? *requested : ItemInfo());
  item->info.path = call.path + item->info.name;
  item->info.id = static_cast<std::uint64_t>(number);
  item->info.versionId = token;
  item->info.transferHost = host;
  item->info.inState1 = 1;
  call.result->CompleteWith(std::any(CreateItemTuple{kOk, std::move(item)}), kOk);
}

void CompleteOpen(RemoteCall& call, const HttpResponse& response) {
  JsonResponse envelope;
  envelope.Parse(response.body);  // its result is not consulted
  const std::string token = HttpRequestor::GetCookieValue(response.setCookies, "TOKEN");
  if (token.empty() || token == "deleted") {
    call.result->Complete(kFileNotFound);
    return;
  }
  call.result->CompleteWith(std::any(OpenItemTuple{kOk, std::any(token), response.body}), kOk);
}

void CompleteMd5(RemoteCall& call, const HttpResponse& response) {
  JsonResponse envelope;
  if (Succeeded(envelope.Parse(response.body)) && envelope.result) {
    const std::string* md5 = envelope.object ? json::TextField(*envelope.object, "md5sum") : nullptr;
    call.result->CompleteWith(std::any(TextTuple{kOk, md5 ? *md5 : std::string()}), kOk);
    return;
  }
  if (envelope.state == 0) {
    call.result->Complete(kServiceFailure);
    return;
  }
  std::string ignored;
  call.result->SetMessage(envelope.errmsg);
  call.result->Complete(MapRefusedState(envelope.state, envelope.errmsg, &ignored));
}

}  // namespace

// Kinds 3 and 35 take raw bytes, kind 6 a plain-text answer, kinds 33-36 the protocol
// headers; kind 5 is success-only (left to the generic rule).
bool VelmorDataStoreRemote::HandleTransferAnswer(RemoteCall& call, const HttpResponse& response) {
  switch (call.kind) {
    case HttpRequestType::hrtCreateItem:
      CompleteCreate(call, response);
      return true;
    case HttpRequestType::hrtOpenItem:
      CompleteOpen(call, response);
      return true;
    case HttpRequestType::hrtReadItem: {
      auto block = TakeBlock(call, response, kReadTag);
      if (block) CompleteOk(call, ReadItemTuple{kOk, std::move(block)});
      return true;
    }
    case HttpRequestType::hrtCompleteItem:
      if (response.body == "1") {
        CompleteOk(call, StatusTuple{kOk});
      } else {
        call.result->Complete(kCommitFailed);
      }
      return true;
    case HttpRequestType::hrtMd5Sum:
      CompleteMd5(call, response);
      return true;
    default:
      return HandleStreamAnswer(call, response);
  }
}

std::shared_ptr<Buffer> VelmorDataStoreRemote::TakeBlock(RemoteCall& call,
                                                         const HttpResponse& response,
                                                         const char* tag) {
  const auto* wanted = std::any_cast<std::int32_t>(&call.extra);
  const std::size_t length = wanted ? static_cast<std::size_t>(*wanted) : 0;
  if (response.body.size() < length) {
    // The body of a short answer is usually the service's error text; a few hundred bytes
    // of it are enough to tell.
    LogError(tag, "get file data, need %d, but server give me %d, response = %.*s",
             static_cast<int>(length), static_cast<int>(response.body.size()),
             static_cast<int>(std::min<std::size_t>(response.body.size(), 512)),
             response.body.c_str());
    call.result->Complete(kShortBlock);
    return nullptr;
  }
  return std::make_shared<Buffer>(response.body.begin(),
                                  response.body.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace zeph
