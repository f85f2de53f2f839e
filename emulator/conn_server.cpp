#include "conn_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace zeph::emulator {

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
// How often a connection waiting for its next request looks whether the server stops.
constexpr int kIdleSliceMs = 50;

void set_timeout(int fd, int option, time_t sec, time_t usec) {
  timeval tv{};
  tv.tv_sec = sec;
  tv.tv_usec = static_cast<suseconds_t>(usec);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Waits up to ms for the socket to be ready for events; false on timeout or error.
bool wait_ready(int fd, short events, long long ms) {
  pollfd p{fd, events, 0};
  while (true) {
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

// One connection's byte stream (TLS when ssl is set), read through a buffer.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(int fd, SSL* ssl, long long read_timeout_ms, long long write_timeout_ms)
      : fd_(fd), ssl_(ssl), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms), buf_(kReadBuffer) {}

  // Bytes already received and not yet handed out.
  bool buffered() const { return off_ < end_ || (ssl_ && SSL_has_pending(ssl_)); }

  bool is_readable() const override { return buffered() || wait_ready(fd_, POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return wait_ready(fd_, POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (off_ == end_) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    if (size == 1) {  // the library reads request lines and headers byte by byte
      *ptr = buf_[off_++];
      return 1;
    }
    std::size_t n = std::min(size, end_ - off_);
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }

  // The next len bytes of the stream: a view into the buffer when they fit in it,
  // else gathered in spill. The view is valid until the next read. False when the
  // stream ends or fails first.
  bool take(std::size_t len, std::string_view& out, std::string& spill) {
    if (len > buf_.size()) {
      spill.resize(len);
      std::size_t have = end_ - off_;
      std::memcpy(spill.data(), buf_.data() + off_, have);
      off_ = end_ = 0;
      while (have < len) {
        ssize_t n = receive(spill.data() + have, len - have);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
      }
      out = spill;
      return true;
    }
    if (off_ == end_) off_ = end_ = 0;
    if (buf_.size() - off_ < len) {  // make room behind what is buffered
      std::memmove(buf_.data(), buf_.data() + off_, end_ - off_);
      end_ -= off_;
      off_ = 0;
    }
    while (end_ - off_ < len) {
      ssize_t n = receive(buf_.data() + end_, buf_.size() - end_);
      if (n <= 0) return false;
      end_ += static_cast<std::size_t>(n);
    }
    out = std::string_view(buf_.data() + off_, len);
    off_ += len;
    return true;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (size == 0) return 0;
    while (true) {
      if (ssl_) {
        int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n > 0) return n;
        if (SSL_get_error(ssl_, n) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        return -1;
      }
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  // Asked for every request; looked up once per connection.
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(remote_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(local_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Receives what is there into the empty buffer: > 0 bytes, 0 at the end of the
  // stream, -1 on error or timeout.
  ssize_t fill() {
    off_ = end_ = 0;
    ssize_t n = receive(buf_.data(), buf_.size());
    if (n > 0) end_ = static_cast<std::size_t>(n);
    return n;
  }

  // Receives what is there, up to size bytes, waiting up to the read timeout (in
  // slices of the socket's receive timeout): > 0 bytes, 0 at the end of the stream,
  // -1 on error or timeout.
  ssize_t receive(char* p, std::size_t size) {
    std::chrono::steady_clock::time_point deadline{};
    while (true) {
      ssize_t n = receive_once(p, size);
      if (n != kSliceOver) return n;
      auto now = std::chrono::steady_clock::now();
      if (deadline == std::chrono::steady_clock::time_point{})
        deadline = now - std::chrono::milliseconds(kIdleSliceMs) + std::chrono::milliseconds(read_timeout_ms_);
      else if (now >= deadline)
        return -1;
    }
  }

 public:
  enum class Wait { kRequest, kIdle, kClosed };
  // Waits for the next request until the deadline, or until stopped() is true (looked
  // at every slice): kRequest when bytes of one are here, kIdle when the wait ended,
  // kClosed when the peer closed the connection or it failed.
  template <class Stopped>
  Wait wait_request(std::chrono::steady_clock::time_point deadline, Stopped stopped) {
    if (buffered()) return Wait::kRequest;
    while (!stopped()) {
      off_ = end_ = 0;
      ssize_t n = receive_once(buf_.data(), buf_.size());
      if (n > 0) {
        end_ = static_cast<std::size_t>(n);
        return Wait::kRequest;
      }
      if (n != kSliceOver) return Wait::kClosed;
      if (std::chrono::steady_clock::now() >= deadline) return Wait::kIdle;
    }
    return Wait::kIdle;
  }

 private:
  static constexpr ssize_t kSliceOver = -2;
  // One receive (the socket's receive timeout is a slice): > 0 bytes, 0 at the end of
  // the stream, kSliceOver when nothing came in the slice, -1 on error.
  ssize_t receive_once(char* p, std::size_t size) {
    while (true) {
      if (ssl_) {
        int n = SSL_read(ssl_, p, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n > 0) return n;
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_WANT_READ) return kSliceOver;
        if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) return kSliceOver;
        return -1;
      }
      ssize_t n = ::recv(fd_, p, size, 0);
      if (n >= 0) return n;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kSliceOver;
      if (errno != EINTR) return -1;
    }
  }

  struct Address {
    bool known = false;
    std::string ip;
    int port = 0;
  };
  void address(Address& a, bool peer, std::string& ip, int& port) const {
    if (!a.known) {
      address_of(fd_, peer, a.ip, a.port);
      a.known = true;
    }
    ip = a.ip;
    port = a.port;
  }

  int fd_;
  SSL* ssl_;
  mutable Address remote_;
  mutable Address local_;
  long long read_timeout_ms_;
  long long write_timeout_ms_;
  std::vector<char> buf_;
  std::size_t off_ = 0;
  std::size_t end_ = 0;
};

// The connection served on this thread.
thread_local ConnStream* current_stream = nullptr;

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Header names compare without regard to ASCII case.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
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
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, kTlsReadBuffer);
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert_chain_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

ConnServer::~ConnServer() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool ConnServer::is_valid() const { return !tls_ || ctx_ != nullptr; }

void ConnServer::set_body_handler(BodyHandler handler) {
  body_handler_ = std::move(handler);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return route_with_body(req, res);
  });
}

httplib::Server::HandlerResponse ConnServer::route_with_body(const httplib::Request& req, httplib::Response& res) {
  if (!body_handler_ || !current_stream) return HandlerResponse::Unhandled;
  bool post = req.method == "POST";
  if (!post && req.method != "GET") return HandlerResponse::Unhandled;
  const std::string* length = nullptr;
  for (const auto& [name, value] : req.headers) {
    if (ieq(name, "Transfer-Encoding") || ieq(name, "Content-Encoding")) return HandlerResponse::Unhandled;
    if (ieq(name, "Content-Length")) {
      if (length || !post) return HandlerResponse::Unhandled;
      length = &value;
    } else if (ieq(name, "Content-Type") && value.rfind("multipart/", 0) == 0) {
      return HandlerResponse::Unhandled;
    }
  }
  std::size_t len = 0;
  if (post) {
    if (!length || length->empty() || length->size() > 18) return HandlerResponse::Unhandled;
    for (char c : *length) {
      if (c < '0' || c > '9') return HandlerResponse::Unhandled;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len > payload_max_length_) return HandlerResponse::Unhandled;
  }
  std::string spill;
  std::string_view body;
  if (len > 0 && !current_stream->take(len, body, spill)) {
    res.status = 413;  // as when the library's content reader fails
    return HandlerResponse::Handled;
  }
  body_handler_(req, body, res);
  return HandlerResponse::Handled;
}

bool ConnServer::process_and_close_socket(socket_t sock) {
  set_timeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
  set_timeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(ctx_);
    ok = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
  }
  bool ret = false;
  if (ok) {
    ConnStream strm(sock, ssl, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
                    write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    current_stream = &strm;
    struct Forget {
      ~Forget() { current_stream = nullptr; }
    } forget;
    // From here on a receive waits in slices, so that a connection waiting for its
    // next request notices when the server stops.
    set_timeout(sock, SO_RCVTIMEO, 0, kIdleSliceMs * 1000);
    auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
    for (std::size_t count = keep_alive_max_count_; count > 0 && !stopped(); --count) {
      auto wait = strm.wait_request(
          std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_), stopped);
      if (wait == ConnStream::Wait::kClosed) ret = false;
      if (wait != ConnStream::Wait::kRequest) break;
      bool connection_closed = false;
      ret = process_request(strm, count == 1, connection_closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
      if (!ret || connection_closed) break;
    }
  }
  if (ssl) {
    if (ret) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace zeph::emulator
