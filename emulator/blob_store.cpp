/*
 * Stores each file's bytes as a separate file named by its id under the data folder's blobs
 * directory, with every path built by path(). Each call opens and closes its own descriptor and
 * reports failure as false instead of throwing. Only the constructor, through create_directories,
 * can throw.
 */
#include "blob_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace zeph::emulator {

BlobStore::BlobStore(const std::string& data_dir) : dir_(data_dir + "/blobs") {
  std::filesystem::create_directories(dir_);
}

std::string BlobStore::path(std::int64_t file_id) const { return dir_ + "/" + std::to_string(file_id); }

bool BlobStore::create(std::int64_t file_id) const {
  int fd = ::open(path(file_id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool BlobStore::write(std::int64_t file_id, std::uint64_t offset, const char* data, std::size_t len) const {
  // Without O_TRUNC, bytes outside [offset, offset+len) are kept. Writing past the end extends the
  // file, and the gap reads back as zeros.
  int fd = ::open(path(file_id).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset + done));
    // pwrite returning 0 counts as failure, so the loop cannot spin without progress.
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

bool BlobStore::read(std::int64_t file_id, std::uint64_t offset, std::size_t len, std::string& out) const {
  int fd = ::open(path(file_id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(len);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out.data() + done, len - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == len;
}

bool BlobStore::copy(std::int64_t from, std::int64_t to) const {
  std::error_code ec;
  std::filesystem::copy_file(path(from), path(to), std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

void BlobStore::remove(std::int64_t file_id) const {
  std::error_code ec;
  std::filesystem::remove(path(file_id), ec);
}

}  // namespace zeph::emulator
