// The HTTP(S) server of one host: the HTTP library's routing and handlers over the
// emulator's own connection I/O (ConnStream), with a fast path for the usual request.
//
// Fast path: a GET, or a POST whose body comes with a Content-Length within the payload
// limit (see request_head.h for what is declined), is read straight from the
// connection's buffer, handed to the body handler with the body as a view into that
// buffer (no copy, no pattern routing), and answered with one write. Anything the fast
// path declines takes the library's way (its parser, its errors, the handlers
// registered on it), reading the same buffered bytes. Keep-alive count and timeout,
// payload limit and handlers are the library's, configured as on any httplib::Server.
//
// Idle keep-alive connections wait for their next request in a blocking read (no
// poll(2) before each request) that notices stop() between slices.
//
// TLS: AES-128-GCM is preferred (TLS 1.3, and ECDHE with AES-GCM below it), there is
// no renegotiation, and records are read ahead into a large buffer, so a 32 KiB chunk
// costs a few reads instead of two per record.
//
// Threads: as httplib::Server; each connection is served on one thread of the task
// queue, its buffer and TLS state belong to that thread.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <string_view>

namespace zeph::emulator {

class ConnStream;

class ConnServer : public httplib::Server {
 public:
  // Plain HTTP.
  ConnServer();
  // HTTPS with the certificate chain and private key in these PEM files; is_valid()
  // is false when they cannot be loaded.
  ConnServer(const std::string& cert_chain_path, const std::string& key_path);
  ~ConnServer() override;
  ConnServer(const ConnServer&) = delete;
  ConnServer& operator=(const ConnServer&) = delete;

  bool is_valid() const override;

  // The request, its whole body (valid during the call only) and the answer. An answer
  // that streams its content must give its length (set_content_provider with a length).
  using BodyHandler = std::function<void(const httplib::Request&, std::string_view, httplib::Response&)>;
  // Set before serving starts.
  void set_body_handler(BodyHandler handler);

 private:
  enum class Served { kKeepOpen, kClose, kDeclined };
  // Serves the request at the front of strm on the fast path. kDeclined leaves the
  // stream as it was; kClose when the connection must end (last answer, or failure).
  Served serve_fast(ConnStream& strm, bool last, SSL* ssl, const std::string& keep_alive);
  // Writes res as the answer; false when the connection failed or must end.
  bool write_answer(ConnStream& strm, httplib::Response& res, bool close, const std::string& keep_alive);

  bool process_and_close_socket(socket_t sock) override;

  bool tls_ = false;
  SSL_CTX* ctx_ = nullptr;
  BodyHandler body_handler_;
};

}  // namespace zeph::emulator
