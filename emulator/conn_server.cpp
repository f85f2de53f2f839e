/*
 * Serves each accepted connection of an httplib::Server subclass over the emulator's own buffered
 * stream. process_and_close_socket sets socket options, runs the TLS handshake when configured,
 * then loops over keep-alive requests. Each request is first offered to serve_fast, which parses
 * the head, calls the body handler and answers through write_answer. A declined request falls back
 * to the library's process_request on the same stream. The SSL_CTX built by the TLS constructor
 * belongs to the server and is freed in the destructor.
 */
#include "conn_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "answer_head.h"
#include "conn_stream.h"
#include "request_head.h"

namespace zeph::emulator {

namespace {

void set_timeout(int fd, int option, time_t sec, time_t usec) {
  timeval tv{};
  tv.tv_sec = sec;
  tv.tv_usec = static_cast<suseconds_t>(usec);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// TLS 1.3 suites, and TLS 1.2 ciphers, cheapest first.
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:HIGH:!aNULL:!MD5:!RC4";
// Room for several full TLS records, read at once.
constexpr std::size_t kTlsReadBuffer = 128 * 1024;

}  // namespace

ConnServer::ConnServer() = default;

ConnServer::ConnServer(const std::string& cert_chain_path, const std::string& key_path) : tls_(true) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) return;
  SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                                SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_min_proto_version(ctx_, TLS1_1_VERSION);
  SSL_CTX_set_ciphersuites(ctx_, kTls13Suites);
  SSL_CTX_set_cipher_list(ctx_, kTls12Ciphers);
  // Read-ahead lets OpenSSL pull several records per socket read into the enlarged read buffer.
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, kTlsReadBuffer);
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert_chain_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    // A load or key-match failure frees the context and leaves the server invalid rather than
    // throwing.
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

ConnServer::~ConnServer() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool ConnServer::is_valid() const { return !tls_ || ctx_ != nullptr; }

void ConnServer::set_body_handler(BodyHandler handler) { body_handler_ = std::move(handler); }

ConnServer::Served ConnServer::serve_fast(ConnStream& strm, bool last, SSL* ssl, const std::string& keep_alive) {
  if (!body_handler_) return Served::kDeclined;
  std::string_view head;
  // Reused per thread so its storage survives between requests. Everything needed from it is
  // copied into req before the head is consumed.
  thread_local RequestHead parsed;
  if (!strm.peek_head(head) || !parse_request_head(head, payload_max_length_, parsed)) return Served::kDeclined;
  httplib::Request req;
  req.method = parsed.method;
  req.target = parsed.target;
  req.version = "HTTP/1.1";
  std::string_view target = parsed.target;
  std::size_t q = target.find('?');
  // The path is percent-decoded without turning '+' into a space, and the query text, when
  // present, fills req.params.
  req.path = httplib::detail::decode_url(std::string(target.substr(0, q)), false);
  if (q != std::string_view::npos) httplib::detail::parse_query_text(std::string(target.substr(q + 1)), req.params);
  for (const auto& [name, value] : parsed.headers) req.headers.emplace(name, value);
  strm.get_remote_ip_and_port(req.remote_addr, req.remote_port);
  strm.get_local_ip_and_port(req.local_addr, req.local_port);
  req.ssl = ssl;
  strm.consume(head.size());  // the head's views are not used from here on
  std::string spill;
  std::string_view body;
  // The body is a view into the connection buffer, or into spill when it is larger than that
  // buffer. A body that never fully arrives closes the connection.
  if (parsed.content_length > 0 && !strm.take(parsed.content_length, body, spill)) return Served::kClose;
  httplib::Response res;
  body_handler_(req, body, res);
  if (res.status == -1) res.status = 200;  // as the library does for a handler that set none
  // On the last allowed request, even a successful write returns kClose.
  return write_answer(strm, res, last, keep_alive) && !last ? Served::kKeepOpen : Served::kClose;
}

bool ConnServer::write_answer(ConnStream& strm, httplib::Response& res, bool close, const std::string& keep_alive) {
  thread_local std::string head;
  head.clear();
  if (!res.content_provider_) {
    format_answer_head(res, res.body.size(), close, keep_alive, head);
    return strm.send_answer(head, res.body);
  }
  // Streamed content of a given length: as the library does, a provider that fails
  // ends the connection after what it wrote.
  format_answer_head(res, res.content_length_, close, keep_alive, head);
  // Chunked providers are not served here and end the connection. The head is sent alone before
  // any content.
  if (res.is_chunked_content_provider_ || !strm.send_answer(head, {})) return false;
  std::size_t offset = 0;
  bool ok = true;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t len) {
    ok = ok && strm.send_answer(head.assign(data, len), {});
    if (ok) offset += len;
    return ok;
  };
  sink.is_writable = [&] { return ok; };
  while (offset < res.content_length_) {
    std::size_t before = offset;
    // Each provider call gets the current offset and the bytes still owed. It fails on a false
    // return, a failed write or no progress. Example: length 100 at 40 bytes per call gives
    // offsets 40, 80, 100, then the loop ends.
    if (!res.content_provider_(offset, res.content_length_ - offset, sink) || !ok || offset == before) return false;
  }
  return true;
}

bool ConnServer::process_and_close_socket(socket_t sock) {
  set_timeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
  set_timeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
  // Answers the library writes in two parts (head, then body) must not wait for the
  // peer's delayed acknowledgement of the first.
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(ctx_);
    // If the handshake fails, ok stays false and the socket is closed without serving, returning
    // false.
    ok = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
  }
  bool ret = false;
  if (ok) {
    ConnStream strm(sock, ssl, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
                    write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    // From here on a receive waits in slices, so that a connection waiting for its
    // next request notices when the server stops.
    set_timeout(sock, SO_RCVTIMEO, 0, ConnStream::kSliceMs * 1000);
    // A listening socket of INVALID_SOCKET is taken to mean the server has stopped.
    auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
    std::string keep_alive =
        "timeout=" + std::to_string(keep_alive_timeout_sec_) + ", max=" + std::to_string(keep_alive_max_count_);
    // count runs down from the keep-alive maximum, so count == 1 marks the last request, which is
    // answered with close set.
    for (std::size_t count = keep_alive_max_count_; count > 0 && !stopped(); --count) {
      auto wait = strm.wait_request(
          std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_), stopped);
      // A peer that closed ends the loop with false; a timeout or stop leaves ret as the previous
      // request set it.
      if (wait == ConnStream::Wait::kClosed) ret = false;
      if (wait != ConnStream::Wait::kRequest) break;
      Served served = serve_fast(strm, count == 1, ssl, keep_alive);
      if (served != Served::kDeclined) {
        // kClose on the last request still counts as success; kClose on an earlier request counts
        // as failure.
        ret = served == Served::kKeepOpen || count == 1;
        if (served == Served::kClose) break;
        continue;
      }
      bool connection_closed = false;
      ret = process_request(strm, count == 1, connection_closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
      if (!ret || connection_closed) break;
    }
  }
  if (ssl) {
    // A TLS close notify is sent only after a successful exchange; the SSL object is freed either
    // way.
    if (ret) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace zeph::emulator
