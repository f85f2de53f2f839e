/*
 * Keeps one connection's input in a fixed 64 KiB buffer, where [off_, end_) holds received bytes
 * not yet consumed, and writes answers with few system calls over a plain socket or an SSL object.
 * peek_head and take let the fast path see a request head and body in place. read, write and the
 * readiness checks serve the library's path on the same buffer. All receives go through receive,
 * which treats each socket timeout as one slice and gives up only after the full read timeout.
 */
#include "conn_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "request_head.h"

namespace zeph::emulator {

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
// Over TLS a body up to this size is sent in the same record as the head.
constexpr std::size_t kGatherLimit = 64 * 1024;

// Waits up to ms for the socket to be ready for events; false on timeout or error.
bool wait_ready(int fd, short events, long long ms) {
  pollfd p{fd, events, 0};
  while (true) {
    // The wait is capped at 2^30 ms to fit poll's int argument; an interrupted poll is retried
    // with the same wait.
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
  // On any failure, ip and port keep the values the caller passed in.
  if (rc != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

}  // namespace

ConnStream::ConnStream(int fd, SSL* ssl, long long read_timeout_ms, long long write_timeout_ms)
    : fd_(fd), ssl_(ssl), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms), buf_(kReadBuffer) {}

// Bytes already buffered count as readable without polling the socket.
bool ConnStream::is_readable() const { return buffered() || wait_ready(fd_, POLLIN, read_timeout_ms_); }

bool ConnStream::is_writable() const { return wait_ready(fd_, POLLOUT, write_timeout_ms_); }

ssize_t ConnStream::read(char* ptr, std::size_t size) {
  if (off_ == end_) {
    ssize_t n = fill();
    if (n <= 0) return n;
  }
  if (size == 1) {
    *ptr = buf_[off_++];
    return 1;
  }
  std::size_t n = std::min(size, end_ - off_);
  std::memcpy(ptr, buf_.data() + off_, n);
  off_ += n;
  return static_cast<ssize_t>(n);
}

bool ConnStream::peek_head(std::string_view& head) {
  while (true) {
    // A length of 0 means no complete head yet; otherwise the view covers exactly the head, still
    // unconsumed.
    std::size_t n = request_head_length(std::string_view(buf_.data() + off_, end_ - off_));
    if (n > 0) {
      head = std::string_view(buf_.data() + off_, n);
      return true;
    }
    compact();
    // After compacting, a full buffer means the head exceeds 64 KiB, and it is declined.
    if (end_ == buf_.size()) return false;
    ssize_t got = receive(buf_.data() + end_, buf_.size() - end_);
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
}

bool ConnStream::take(std::size_t len, std::string_view& out, std::string& spill) {
  // Since len exceeds the whole buffer, fewer than len bytes are buffered. They are copied into
  // spill, and the rest is received straight into it.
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
  // Compacts only when the body would not fit after off_. Example: off_ 60000, end_ 61000 and len
  // 10000 leave 5536 bytes of room, so the 1000 unread bytes move to the front and receiving
  // continues until 10000 are present.
  if (buf_.size() - off_ < len) compact();
  while (end_ - off_ < len) {
    ssize_t n = receive(buf_.data() + end_, buf_.size() - end_);
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
  }
  // The view stays valid until a later read compacts or refills the buffer.
  out = std::string_view(buf_.data() + off_, len);
  off_ += len;
  return true;
}

ssize_t ConnStream::write(const char* ptr, std::size_t size) {
  if (size == 0) return 0;
  while (true) {
    if (ssl_) {
      // SSL_write takes an int, so each call sends at most 2^30 bytes and write_all loops for the
      // rest.
      int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) return n;
      if (SSL_get_error(ssl_, n) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool ConnStream::write_all(const char* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ConnStream::send_answer(std::string& head, std::string_view body) {
  if (ssl_) {
    // A large TLS body is written after the head in two writes. A smaller one is appended to head,
    // changing the caller's string, and written once.
    if (body.size() > kGatherLimit) return write_all(head.data(), head.size()) && write_all(body.data(), body.size());
    head.append(body);
    return write_all(head.data(), head.size());
  }
  iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  iovec* next = parts;
  int count = body.empty() ? 1 : 2;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto sent = static_cast<std::size_t>(n);
    // Skips the parts sendmsg finished and moves into the partly sent one. Example: head 200 and
    // body 1000 with 500 sent leave the body from byte 300, 700 bytes long.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

void ConnStream::get_remote_ip_and_port(std::string& ip, int& port) const { address(remote_, true, ip, port); }

void ConnStream::get_local_ip_and_port(std::string& ip, int& port) const { address(local_, false, ip, port); }

void ConnStream::address(Address& a, bool peer, std::string& ip, int& port) const {
  // The lookup runs once per stream. A failed lookup is cached too, so later calls return the same
  // values without retrying.
  if (!a.known) {
    address_of(fd_, peer, a.ip, a.port);
    a.known = true;
  }
  ip = a.ip;
  port = a.port;
}

void ConnStream::compact() {
  std::memmove(buf_.data(), buf_.data() + off_, end_ - off_);
  end_ -= off_;
  off_ = 0;
}

ssize_t ConnStream::fill() {
  off_ = end_ = 0;
  ssize_t n = receive(buf_.data(), buf_.size());
  if (n > 0) end_ = static_cast<std::size_t>(n);
  return n;
}

ssize_t ConnStream::receive(char* p, std::size_t size) {
  std::chrono::steady_clock::time_point deadline{};
  while (true) {
    ssize_t n = receive_once(p, size);
    // kSliceOver means one timeout slice passed with no data. Any other result, including 0 for a
    // closed peer, returns at once.
    if (n != kSliceOver) return n;
    auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point{})
      deadline = now - std::chrono::milliseconds(kSliceMs) + std::chrono::milliseconds(read_timeout_ms_);
    else if (now >= deadline)
      return -1;
  }
}

ssize_t ConnStream::receive_once(char* p, std::size_t size) {
  while (true) {
    if (ssl_) {
      int n = SSL_read(ssl_, p, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) return n;
      int err = SSL_get_error(ssl_, n);
      // A clean TLS close reads as 0, like recv on a closed socket. WANT_READ comes from the
      // socket's receive timeout expiring.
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

}  // namespace zeph::emulator
