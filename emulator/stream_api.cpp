/*
 * Serves chunked byte-range transfers on the file host. A client opens a stream on a file with a
 * valid upload or download token. It then moves the range chunk by chunk, in strict sequence,
 * through read or write calls, each checked by chunk_stream and check_chunk. Closing the stream
 * answers the MD5 of the bytes moved. Streams live in the shared StreamTable and are mirrored in
 * the open_streams table, and closing a write stream records the bytes written as a received range
 * of the pending upload.
 */
#include "stream_api.h"

#include <fcntl.h>
#include <unistd.h>

#include "range_parser.h"
#include "router.h"
#include "stream_table.h"
#include "transfer_api.h"

namespace zeph::emulator {

namespace {

// Limit on open streams per auth cookie, checked when a stream is opened.
constexpr std::size_t kMaxStreamsPerSession = 64;
// Largest chunk size, 4 << 20 = 4194304 bytes; open also refuses any chunk larger than the
// configured max body.
constexpr std::uint32_t kMaxChunk = 4u << 20;

const std::string kStatusHeader = "x-velmorws-idt-status";
const std::string kStreamIdHeader = "x-velmorws-idt-stream-id";
const std::string kNextHeader = "x-velmorws-idt-chunk-sequence-next";
const std::string kStatusOk = "code=2000; message=OK";

void idt_status(Call& call, int code, const std::string& message) {
  call.res.status = 200;
  call.res.set_header(kStatusHeader, "code=" + std::to_string(code) + "; message=" + message);
}

// Failure answers still use HTTP 200 and also carry a JSON body with result 0 and state 0.
void idt_fail(Call& call, int code, const std::string& message) {
  idt_status(call, code, message);
  call.res.set_content(JsonWriter().number("result", 0).text("errmsg", message).number("state", 0).str(),
                       "application/json; charset=utf-8");
}

// next is the sequence number the client must send with its next chunk.
void idt_ok(Call& call, const Stream& s, std::uint32_t next) {
  call.res.status = 200;
  call.res.set_header(kStatusHeader, kStatusOk);
  call.res.set_header(kStreamIdHeader, s.id);
  call.res.set_header(kNextHeader, std::to_string(next));
}

// POST idtv1/stream/open/{id}: version, stream_type, stream_range, token_id, token,
// chunk_size.
void open_stream(Call& call) {
  auto id = parse_id(call.arg(0));
  const std::string* type = call.field("stream_type");
  const std::string* range_text = call.field("stream_range");
  const std::string* token = call.field("token");
  auto chunk = field_id(call, "chunk_size");
  // stream_type must be exactly read or write. Refusing a chunk size of 0 also keeps chunks() from
  // dividing by zero.
  if (!id || !type || (*type != "read" && *type != "write") || !range_text || !chunk || *chunk == 0 ||
      *chunk > kMaxChunk || static_cast<std::size_t>(*chunk) > call.svc.config.max_body)
    return idt_fail(call, 4000, "malformed open request");
  auto range = parse_byte_range(*range_text);
  if (!range) return idt_fail(call, 4000, "malformed stream range");
  bool write = *type == "write";
  // A write needs the pending upload's token from the same session; a read needs a live download
  // token. Both are checked by file_for_token.
  auto f = token ? file_for_token(call.svc, *call.session, *id, *token, write) : std::nullopt;
  if (!f) return idt_fail(call, 4001, "token does not open this file");
  // The range end is inclusive: a 100-byte file allows ends up to 99, and an empty file fits no
  // range at all.
  if (range->end >= static_cast<std::uint64_t>(f->size)) return idt_fail(call, 4004, "range outside the file");
  if (call.svc.streams.count_for(call.session->auth) >= kMaxStreamsPerSession)
    return idt_fail(call, 4005, "too many open streams");
  auto s = std::make_shared<Stream>();
  // This id is the client's handle for every later call and the key in both the table and
  // open_streams.
  s->id = random_hex(16);
  s->file_id = f->id;
  s->owner_auth = call.session->auth;
  s->write = write;
  s->start = range->start;
  s->end = range->end;
  s->chunk = static_cast<std::uint32_t>(*chunk);
  std::string path = call.svc.blobs.path(f->id);
  // Opened without creating or truncating, so writes land at their offsets in the existing blob.
  // The Stream destructor closes fd.
  s->fd = ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (s->fd < 0) return idt_fail(call, 5000, "cannot open the file's data");
  // The row is inserted only after the blob opens, so a failed open leaves no row behind.
  call.db().exec("INSERT INTO open_streams(id, file_id, write, start, stop, chunk, created) VALUES(?,?,?,?,?,?,?)",
                 {s->id, f->id, static_cast<std::int64_t>(write), static_cast<std::int64_t>(s->start),
                  static_cast<std::int64_t>(s->end), static_cast<std::int64_t>(s->chunk), now_seconds()});
  call.svc.streams.add(s);
  idt_ok(call, *s, 0);
  call.res.set_content(JsonWriter().number("result", 1).text("stream_id", s->id).number("chunk_sequence_next", 0).str(),
                       "application/json; charset=utf-8");
}

// The stream named by the chunk headers, checked against the caller and the path.
std::shared_ptr<Stream> chunk_stream(Call& call, bool write) {
  // arg 0 is the file id from the path, while the stream id comes from a header.
  auto id = parse_id(call.arg(0));
  auto s = call.svc.streams.find(header_value(call.req, kStreamIdHeader));
  // A stream owned by another session, or opened on another file, is answered as unknown rather
  // than forbidden.
  if (!id || !s || s->owner_auth != call.session->auth || s->file_id != *id) {
    idt_fail(call, 4002, "no such stream");
    return nullptr;
  }
  if (s->write != write) {
    idt_fail(call, 4000, "wrong direction for this stream");
    return nullptr;
  }
  return s;
}

// Checks sequence and range of the chunk; returns its length, or 0 after answering.
std::uint64_t check_chunk(Call& call, Stream& s) {
  std::string_view range_text = header_value(call.req, "x-velmorws-idt-chunk-range");
  auto seq = parse_u64(header_value(call.req, "x-velmorws-idt-chunk-sequence"));
  auto range = parse_byte_range(range_text);
  if (!seq || !range) {
    idt_fail(call, 4000, "malformed chunk headers");
    return 0;
  }
  if (*seq != s.next_seq) {
    idt_fail(call, 4003, "chunk out of sequence");
    return 0;
  }
  // Example: with start 1000 and chunk 4096, sequence 2 expects bytes 9192..13287. The last chunk
  // is cut at the stream's end.
  std::uint64_t start = s.start + *seq * s.chunk;
  std::uint64_t end = std::min<std::uint64_t>(start + s.chunk - 1, s.end);
  // A sequence past the last chunk fails here. For example, a 10000-byte stream with chunk 4096
  // has 3 chunks, and the last is 1808 bytes.
  if (*seq >= s.chunks() || range->start != start || range->end != end) {
    idt_fail(call, 4004, "chunk range does not fit the stream");
    return 0;
  }
  // When either of these range headers is sent, its text must match the chunk range exactly.
  for (const char* h : {"range", "x-velmor-range"}) {
    std::string_view other = header_value(call.req, h);
    if (!other.empty() && other != range_text) {
      idt_fail(call, 4004, "range headers disagree");
      return 0;
    }
  }
  // Never 0 on success because end >= start, which lets callers read 0 as already answered.
  return end - start + 1;
}

// POST idtv1/stream/write/{id}: the chunk's bytes.
void write_chunk(Call& call) {
  auto s = chunk_stream(call, true);
  if (!s) return;
  // The stream's own mutex serialises its chunks and is taken after the table lookup, so other
  // streams are not blocked.
  std::lock_guard guard(s->mutex);
  // A stream closed between the lookup and the lock is treated as unknown.
  if (s->closed) return idt_fail(call, 4002, "no such stream");
  std::uint64_t len = check_chunk(call, *s);
  if (!len) return;
  // The body must be exactly the chunk's length; only the last chunk may be shorter than chunk.
  if (call.body.size() != len) return idt_fail(call, 4000, "chunk length does not match its range");
  std::uint64_t offset = s->start + static_cast<std::uint64_t>(s->next_seq) * s->chunk;
  std::size_t done = 0;
  // pwrite may write less than asked, so it loops. On 0 or an error the chunk fails without
  // advancing next_seq, so the same sequence can be sent again.
  while (done < len) {
    ssize_t n = ::pwrite(s->fd, call.body.data() + done, len - done, static_cast<off_t>(offset + done));
    if (n <= 0) return idt_fail(call, 5000, "write failed");
    done += static_cast<std::size_t>(n);
  }
  // The MD5, moved and next_seq advance only once the whole chunk is written, which keeps the MD5
  // over the bytes in order.
  s->md5.update(call.body.data(), len);
  s->moved += len;
  ++s->next_seq;
  idt_ok(call, *s, s->next_seq);
}

// GET idtv1/stream/read/{id}: answers the chunk's bytes.
void read_chunk(Call& call) {
  auto s = chunk_stream(call, false);
  if (!s) return;
  std::lock_guard guard(s->mutex);
  if (s->closed) return idt_fail(call, 4002, "no such stream");
  std::uint64_t len = check_chunk(call, *s);
  if (!len) return;
  std::uint64_t offset = s->start + static_cast<std::uint64_t>(s->next_seq) * s->chunk;
  std::string data(len, '\0');
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(s->fd, data.data() + done, len - done, static_cast<off_t>(offset + done));
    // A short file makes pread return 0 before len is reached, which fails the chunk without
    // advancing.
    if (n <= 0) return idt_fail(call, 5000, "read failed");
    done += static_cast<std::size_t>(n);
  }
  s->md5.update(data.data(), len);
  s->moved += len;
  ++s->next_seq;
  idt_ok(call, *s, s->next_seq);
  call.res.set_content(std::move(data), "application/octet-stream");
}

// POST idtv1/stream/close/{id}: stream_id. Answers the MD5 of the bytes moved.
void close_stream(Call& call) {
  auto id = parse_id(call.arg(0));
  const std::string* sid = call.field("stream_id");
  // The ownership check uses find before take, so a caller who does not own the stream cannot
  // remove it from the table.
  auto s = sid ? call.svc.streams.find(*sid) : nullptr;
  if (!id || !s || s->owner_auth != call.session->auth || s->file_id != *id)
    return idt_fail(call, 4002, "no such stream");
  s = call.svc.streams.take(*sid);
  // A null from take means another close removed the stream first.
  if (!s) return idt_fail(call, 4002, "no such stream");
  std::string md5;
  {
    std::lock_guard guard(s->mutex);
    // Setting closed under the stream's mutex waits for any chunk in progress. Callers still
    // holding the pointer then fail their next chunk.
    s->closed = true;
    md5 = s->md5.hex();
    if (s->write && s->moved > 0) {
      auto g = call.db().lock();
      auto f = load_file(call.db(), s->file_id);
      // Written bytes become one range from start with exclusive end start + moved, recorded only
      // while the file is still pending; commit later checks coverage against these ranges.
      if (f && f->pending) record_range(call.db(), s->file_id, s->start, s->start + s->moved);
    }
  }
  call.db().exec("DELETE FROM open_streams WHERE id = ?", {s->id});
  // The bad_md5 fault replaces the digest with zeros of the same length.
  if (call.fault.bad_md5) md5 = std::string(md5.size(), '0');
  idt_ok(call, *s, s->next_seq);
  call.res.set_content(JsonWriter().number("result", 1).text("stream_id", s->id).text("stream_md5", md5).str(),
                       "application/json; charset=utf-8");
}

}  // namespace

void register_stream_routes(Router& router) {
  router.add("idtv1/stream/open", {kFileHost, kPost, true, true, open_stream});
  router.add("idtv1/stream/read", {kFileHost, kGet, true, false, read_chunk, true});
  router.add("idtv1/stream/write", {kFileHost, kPost, true, false, write_chunk, true});
  router.add("idtv1/stream/close", {kFileHost, kPost, true, true, close_stream});
}

}  // namespace zeph::emulator
