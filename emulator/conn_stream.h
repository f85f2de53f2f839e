// One connection's byte stream (TLS when an SSL object is given), read through a
// 64 KiB buffer, so that a request head and a 32 KiB body usually cost one read.
//
// Receives block, bounded by the socket's receive timeout, which the server sets to a
// short slice once the connection is set up: a read waits slice after slice up to the
// read timeout, and wait_request() notices a stopping server between slices.
// Threads: a ConnStream belongs to the thread serving its connection.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::emulator {

class ConnStream final : public httplib::Stream {
 public:
  // fd and ssl stay owned by the caller.
  ConnStream(int fd, SSL* ssl, long long read_timeout_ms, long long write_timeout_ms);

  // The receive timeout slice the server gives the socket once the connection is set up.
  static constexpr int kSliceMs = 50;

  bool is_readable() const override;
  bool is_writable() const override;
  // The library reads request lines and headers one byte at a time: served from the buffer.
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  // Asked for every request; looked up once per connection.
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // The whole request head ("...\r\n\r\n") at the front of what is buffered, receiving
  // more while it is incomplete. False when the buffer fills first, or the stream ends
  // or fails: nothing is consumed either way. The view is valid until the next read.
  bool peek_head(std::string_view& head);
  // Drops n bytes (at most what is buffered) from the front of the buffer.
  void consume(std::size_t n) { off_ += n; }

  // The next len bytes of the stream: a view into the buffer when they fit in it,
  // else gathered in spill. The view is valid until the next read. False when the
  // stream ends or fails first.
  bool take(std::size_t len, std::string_view& out, std::string& spill);

  // Sends head and then body, whole; false on failure. head may be used as scratch.
  bool send_answer(std::string& head, std::string_view body);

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
  // Bytes already received and not yet handed out.
  bool buffered() const { return off_ < end_ || (ssl_ && SSL_has_pending(ssl_)); }
  // Moves what is buffered to the front of the buffer, making room behind it.
  void compact();
  // Receives what is there into the empty buffer: > 0 bytes, 0 at the end of the
  // stream, -1 on error or timeout.
  ssize_t fill();
  // Receives what is there, up to size bytes, waiting up to the read timeout (in
  // slices): > 0 bytes, 0 at the end of the stream, -1 on error or timeout.
  ssize_t receive(char* p, std::size_t size);
  static constexpr ssize_t kSliceOver = -2;
  // One receive: > 0 bytes, 0 at the end of the stream, kSliceOver when nothing came
  // in the slice, -1 on error.
  ssize_t receive_once(char* p, std::size_t size);
  // Writes all size bytes; false on failure.
  bool write_all(const char* p, std::size_t size);

  struct Address {
    bool known = false;
    std::string ip;
    int port = 0;
  };
  void address(Address& a, bool peer, std::string& ip, int& port) const;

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

}  // namespace zeph::emulator
