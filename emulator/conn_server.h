// The HTTP(S) server of one host: the HTTP library's request handling and routing over
// the emulator's own connection I/O.
//
// The library reads a request line and its headers one byte at a time and a body in
// 4 KiB steps; over TLS each of those is an SSL_read, over TCP each step of a body a
// poll(2) and a recv(2). Here every connection is read through a 64 KiB buffer, so a
// 32 KiB chunk with its headers costs a few reads. TLS is accepted and spoken with
// blocking I/O bounded by the socket's send and receive timeouts (the server's read and
// write timeouts), and an idle keep-alive connection waits in poll(2) for its next
// request (in slices, so that stop() is noticed). Keep-alive count and timeout, payload
// limit and handlers are the library's, configured as on any httplib::Server.
//
// Threads: as httplib::Server; each connection is served on one thread of the task
// queue, its buffer and TLS state belong to that thread.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <string>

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

 private:
  bool process_and_close_socket(socket_t sock) override;

  bool tls_ = false;
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace zeph::emulator
