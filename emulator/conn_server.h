// The HTTP(S) server of one host: the HTTP library's request handling and routing over
// the emulator's own connection I/O.
//
// The library reads a request line and its headers one byte at a time and a body in
// 4 KiB steps; over TLS each of those is an SSL_read, over TCP each step of a body a
// poll(2) and a recv(2). Here every connection is read through a 64 KiB buffer, so a
// 32 KiB chunk with its headers costs one read. TLS is accepted and spoken with
// blocking I/O bounded by the socket's send and receive timeouts. After the handshake
// the receive timeout is a 50 ms slice: a read waits slice after slice up to the
// server's read timeout, and an idle keep-alive connection waits for its next request
// in a blocking read (no poll(2) before each request) that notices stop() between
// slices. Keep-alive count and timeout, payload limit and handlers are the library's,
// configured as on any httplib::Server.
//
// A GET, or a POST whose body comes with a Content-Length within the payload limit
// (no transfer or content coding, not multipart), goes to the body handler when one
// is set, with the body as a view into the connection's buffer: no copy, no pattern
// routing. Anything else takes the library's route to the handlers registered on it.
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

  // The request, its whole body (valid during the call only) and the answer.
  using BodyHandler = std::function<void(const httplib::Request&, std::string_view, httplib::Response&)>;
  // Set before serving starts.
  void set_body_handler(BodyHandler handler);

 private:
  HandlerResponse route_with_body(const httplib::Request& req, httplib::Response& res);

  bool process_and_close_socket(socket_t sock) override;

  bool tls_ = false;
  SSL_CTX* ctx_ = nullptr;
  BodyHandler body_handler_;
};

}  // namespace zeph::emulator
