// File contents on disk: one file per file id, DIR/blobs/<id>. Paths are made from
// the numeric id only, never from a user's name, so nothing is written outside the
// data folder. Thread-safe: every call opens its own descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace zeph::emulator {

class BlobStore {
 public:
  explicit BlobStore(const std::string& data_dir);

  std::string path(std::int64_t file_id) const;
  // Creates an empty blob (truncating an old one).
  bool create(std::int64_t file_id) const;
  // Writes len bytes at offset; false on any failure or short write.
  bool write(std::int64_t file_id, std::uint64_t offset, const char* data, std::size_t len) const;
  // Reads exactly len bytes at offset into out; false when the blob is shorter.
  bool read(std::int64_t file_id, std::uint64_t offset, std::size_t len, std::string& out) const;
  bool copy(std::int64_t from, std::int64_t to) const;
  void remove(std::int64_t file_id) const;

 private:
  std::string dir_;
};

}  // namespace zeph::emulator
