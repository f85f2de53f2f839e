/*
 * Writes a file by filling a uniquely named temporary sibling, syncing and closing it, then
 * renaming it over the target. Reads a whole regular file after checking its size against a bound
 * set by the caller.
 */
#include "transfer/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeph {

namespace {

constexpr const char* kTempMarker = ".tmp-";

// Loops because write may store fewer bytes than asked. EINTR retries, and any other error stops
// with its errno in *err.
Status WriteAll(int fd, const std::uint8_t* p, std::size_t n, int* err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return StatusFromErrno(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return kOk;
}

}  // namespace

AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, const void* data,
                                      std::size_t size) {
  AtomicWriteResult result;
  // For the target dir/1.tsf the template is dir/.1.tsf.tmp-XXXXXX. mkostemp replaces the six X
  // characters in place, so temp then holds the real name.
  std::string temp = path.parent_path() / ("." + path.filename().string() + kTempMarker + "XXXXXX");
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    result.error = errno;
    result.status = StatusFromErrno(errno);
    result.failedStep = AtomicWriteStep::kCreate;
    return result;
  }
  int err = 0;
  Status s = WriteAll(fd, static_cast<const std::uint8_t*>(data), size, &err);
  // fsync runs before the rename, so the new name never points at data that is still only cached.
  if (s == kOk && ::fsync(fd) != 0) {
    err = errno;
    s = StatusFromErrno(errno);
  }
  // A close error counts only when the earlier steps succeeded, so the first error is the one
  // reported.
  if (::close(fd) != 0 && s == kOk) {
    err = errno;
    s = StatusFromErrno(errno);
  }
  if (s != kOk) {
    ::unlink(temp.c_str());
    result.error = err;
    result.status = s;
    result.failedStep = AtomicWriteStep::kWrite;
    return result;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    result.error = errno;
    result.status = StatusFromErrno(errno);
    result.failedStep = AtomicWriteStep::kRename;
    ::unlink(temp.c_str());
  }
  return result;
}

bool IsAtomicWriteLeftover(const std::string& fileName) {
  // Example: .1.tsf.tmp-abcdef has 17 characters and its last .tmp- at index 6, leaving 11, which
  // is the 5 marker characters plus 6.
  if (fileName.size() < 8 || fileName[0] != '.') return false;
  std::size_t marker = fileName.rfind(kTempMarker);
  return marker != std::string::npos && fileName.size() - marker == std::strlen(kTempMarker) + 6;
}

Status ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                     std::vector<std::uint8_t>* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidArg;
  }
  // The size bound is checked before resize, so an oversized file allocates nothing.
  if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
    ::close(fd);
    return kInvalidArg;
  }
  out->resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out->size()) {
    ssize_t r = ::read(fd, out->data() + done, out->size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Status s = StatusFromErrno(errno);
      ::close(fd);
      out->clear();
      return s;
    }
    if (r == 0) break;  // shrank while reading: keep what is there
    done += static_cast<std::size_t>(r);
  }
  out->resize(done);
  ::close(fd);
  return kOk;
}

}  // namespace zeph
