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
    std::size_t n = std::min(size, end_ - off_);
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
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
  // Receives what is there (blocking up to the receive timeout): > 0 bytes, 0 at the
  // end of the stream, -1 on error or timeout.
  ssize_t fill() {
    off_ = end_ = 0;
    while (true) {
      if (ssl_) {
        int n = SSL_read(ssl_, buf_.data(), static_cast<int>(buf_.size()));
        if (n > 0) {
          end_ = static_cast<std::size_t>(n);
          return n;
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        return -1;
      }
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n >= 0) {
        end_ = static_cast<std::size_t>(n);
        return n;
      }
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

}  // namespace

ConnServer::ConnServer() = default;

ConnServer::ConnServer(const std::string& cert_chain_path, const std::string& key_path) : tls_(true) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) return;
  SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  SSL_CTX_set_min_proto_version(ctx_, TLS1_1_VERSION);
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
    // Waits for the next request: true when one begins.
    auto next_request = [&] {
      if (strm.buffered()) return true;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      while (svr_sock_ != INVALID_SOCKET) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{sock, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kIdleSliceMs)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
      }
      return false;
    };
    for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET && next_request();
         --count) {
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
