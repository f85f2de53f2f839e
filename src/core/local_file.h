// LocalFile: an open file descriptor that closes itself. The local store hands one out
// (inside a std::shared_ptr held by a std::any) as the result of OpenItem; the handle then
// belongs to the caller and is closed when the last copy goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace zeph {

class LocalFile {
 public:
  LocalFile() = default;
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() { reset(); }
  LocalFile(LocalFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LocalFile& operator=(LocalFile&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace zeph
