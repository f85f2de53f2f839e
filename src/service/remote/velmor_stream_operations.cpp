// The stream protocol of VelmorDataStoreRemote: open a stream over a byte range of a file,
// read or write its numbered chunks, close it and get the MD5 of what it moved (slots
// 39-42, kinds 33-36, all through the file requestor).
//
// Every stream answer carries the header "x-velmorws-idt-status" with an attribute "code=":
// "2000" is success; 4000-4005 give 0x804F0010-0x804F0015, 5000 gives 0x804F0016, anything
// else (or no header) kFileNotFound (0x80070002). A status other than 2000 is logged at
// warning level under the operation's name. The stream-open form carries the transfer
// token: request bodies are never logged.
//
// Threads: answers run on the HTTP I/O thread and never block.
#include <cstdint>

#include "core/log_mgr.h"
#include "platform/program_version.h"
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph {

namespace {

constexpr const char* kOpenPath = "/idtv1/stream/open/%1%";
constexpr const char* kOpenForm =
    "version=smb_%1%&stream_type=%2%&stream_range=bytes%%3D%3%-%4%"
    "&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=%5%&chunk_size=%6%";
constexpr const char* kClosePath = "/idtv1/stream/close/%1%";
constexpr const char* kCloseForm = "stream_id=%1%";
constexpr const char* kReadPath = "/idtv1/stream/read/%1%";
constexpr const char* kWritePath = "/idtv1/stream/write/%1%";
constexpr const char* kChunkHeaders =
    "range:bytes=%1%-%2%\r\nx-velmor-range:bytes=%3%-%4%\r\n"
    "x-velmorws-idt-chunk-range:bytes=%5%-%6%\r\nx-velmorws-idt-stream-id:%7%\r\n"
    "x-velmorws-idt-chunk-sequence:%8%";

constexpr const char* kStatusHeader = "x-velmorws-idt-status";
constexpr const char* kSuccessCode = "2000";

std::string Id(const std::any& id) { return std::to_string(IdAsUint64(id)); }

// A stream id goes into a header line: one with a line break or NUL could add headers.
bool UsableStreamId(const std::string& id) {
  return id.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The chunk header block; `length` > 0.
std::string ChunkHeaders(std::int64_t offset, std::int32_t length, const std::string& streamId,
                         std::int32_t sequence) {
  const std::string s = std::to_string(offset);
  const std::string e = std::to_string(offset + length - 1);
  return FormatPlaceholders(kChunkHeaders, {s, e, s, e, s, e, streamId, std::to_string(sequence)});
}

const char* OperationName(HttpRequestType kind) {
  switch (kind) {
    case HttpRequestType::hrtOpenStream: return "OpenStream";
    case HttpRequestType::hrtCloseStream: return "CloseStream";
    case HttpRequestType::hrtReadChunk: return "ReadChunk";
    default: return "WriteChunk";
  }
}

// The status of a protocol code other than "2000"; *number gets the code (0 when none).
Status StreamStatus(const std::string& code, int* number) {
  int n = 0;
  bool digits = !code.empty() && code.size() <= 9;
  for (const char c : code) {
    if (c < '0' || c > '9') digits = false;
  }
  if (digits) n = std::stoi(code);
  *number = n;
  if (n >= 4000 && n <= 4005) return static_cast<Status>(kStreamStatusBase + (n - 4000));
  if (n == 5000) return static_cast<Status>(kStreamStatusBase + 6);
  return kFileNotFound;
}

// True on "2000"; otherwise logs, completes the result with the mapped status and returns
// false.
bool StreamSucceeded(RemoteCall& call, const HttpResponse& response) {
  const std::string code = HttpRequestor::FindHeaderValue(response.protocolHeaders, kStatusHeader, "code");
  if (code == kSuccessCode) return true;
  int number = 0;
  const Status status = StreamStatus(code, &number);
  const std::string header = HttpRequestor::FindHeaderValue(response.protocolHeaders, kStatusHeader);
  LogWarn(OperationName(call.kind),
          "Http Response Error: Context = 0x%08X, Http Status Code = %d, Http Header = %s",
          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&call) & 0xFFFFFFFFu), number,
          header.c_str());
  call.result->Complete(status);
  return false;
}

const std::string* Text(const JsonResponse& envelope, const char* key) {
  return envelope.object ? json::TextField(*envelope.object, key) : nullptr;
}

}  // namespace

// --- slots

Status VelmorDataStoreRemote::OpenStream(const ItemInfo& file, std::int32_t direction,
                                         std::int64_t offset, std::int64_t length,
                                         const std::string& token, std::int32_t chunkSize,
                                         AsyncResultOut result) {
  if (offset < 0 || length <= 0 || chunkSize <= 0) return kInvalidArg;
  std::string version = ProgramVersion();
  if (version.empty()) version = "0.0.0.0";
  return SendFilePost(
      HttpRequestType::hrtOpenStream, FormatPlaceholders(kOpenPath, {Id(file.id)}),
      FormatPlaceholders(kOpenForm, {version, direction == kStreamDownload ? "read" : "write",
                                     std::to_string(offset), std::to_string(offset + length - 1),
                                     EscapeFormValue(token), std::to_string(chunkSize)}),
      file.path, {}, result);
}

Status VelmorDataStoreRemote::CloseStream(const ItemInfo& file, const std::string& streamId,
                                          AsyncResultOut result) {
  return SendFilePost(HttpRequestType::hrtCloseStream,
                      FormatPlaceholders(kClosePath, {Id(file.id)}),
                      FormatPlaceholders(kCloseForm, {EscapeFormValue(streamId)}), file.path, {},
                      result);
}

Status VelmorDataStoreRemote::ReadChunk(const ItemInfo& file, const std::string& streamId,
                                        std::int64_t offset, std::int32_t length,
                                        std::int32_t sequence, AsyncResultOut result) {
  if (offset < 0 || length <= 0 || !UsableStreamId(streamId)) return kInvalidArg;
  return SendFileGet(HttpRequestType::hrtReadChunk, FormatPlaceholders(kReadPath, {Id(file.id)}),
                     ChunkHeaders(offset, length, streamId, sequence),
                     static_cast<std::size_t>(length), file.path, std::any(length), result);
}

Status VelmorDataStoreRemote::WriteChunk(const ItemInfo& file, const std::string& streamId,
                                         Buffer data, std::int64_t offset, std::int32_t length,
                                         std::int32_t sequence, AsyncResultOut result) {
  if (offset < 0 || length <= 0 || data.size() < static_cast<std::size_t>(length) ||
      !UsableStreamId(streamId))
    return kInvalidArg;
  return SendFileRaw(HttpRequestType::hrtWriteChunk,
                     FormatPlaceholders(kWritePath, {Id(file.id)}),
                     ChunkHeaders(offset, length, streamId, sequence),
                     std::string(data.begin(), data.begin() + length), file.path, {}, result);
}

// --- answers

bool VelmorDataStoreRemote::HandleStreamAnswer(RemoteCall& call, const HttpResponse& response) {
  switch (call.kind) {
    case HttpRequestType::hrtOpenStream: {
      JsonResponse envelope;
      envelope.Parse(response.body);  // read for its fields; the protocol status decides
      if (!StreamSucceeded(call, response)) return true;
      const std::string* id = Text(envelope, "stream_id");
      const auto next = envelope.object
                            ? json::NumberField<std::int32_t>(*envelope.object, "chunk_sequence_next")
                            : std::nullopt;
      CompleteOk(call, OpenStreamTuple{kOk, id ? *id : std::string(), next.value_or(0)});
      return true;
    }
    case HttpRequestType::hrtCloseStream: {
      JsonResponse envelope;
      envelope.Parse(response.body);
      if (!StreamSucceeded(call, response)) return true;
      const std::string* id = Text(envelope, "stream_id");
      const std::string* md5 = Text(envelope, "stream_md5");
      CompleteOk(call, CloseStreamTuple{kOk, id ? *id : std::string(),
                                        md5 ? *md5 : std::string()});
      return true;
    }
    case HttpRequestType::hrtReadChunk: {
      auto chunk = TakeBlock(call, response, "ReadChunk");
      if (chunk && StreamSucceeded(call, response)) {
        CompleteOk(call, ReadChunkTuple{kOk, std::move(chunk)});
      }
      return true;
    }
    case HttpRequestType::hrtWriteChunk:
      if (StreamSucceeded(call, response)) CompleteOk(call, StatusTuple{kOk});
      return true;
    default:
      return false;
  }
}

}  // namespace zeph
