// The open IDT streams. A stream covers one byte range of one file, is opened for
// reading or writing with a chunk size, and moves its chunks strictly in sequence;
// the running MD5 of the bytes moved is kept so that closing answers at once. The
// table lives in memory (a restart drops open streams: clients reopen per group) and
// mirrors each stream's existence in the open_streams table.
// Thread-safe: the table has a mutex; each stream has its own mutex, taken while a
// chunk of it is moved (chunks of one stream are serialised, streams run in parallel).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crypto_util.h"

namespace zeph::emulator {

struct Stream {
  std::string id;
  std::int64_t file_id = 0;
  std::string owner_auth;  // AUTH_PRO of the session that opened it
  bool write = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  std::uint32_t chunk = 0;
  std::mutex mutex;       // guards everything below
  std::uint32_t next_seq = 0;
  std::uint64_t moved = 0;  // bytes moved from start on
  int fd = -1;
  Md5 md5;
  bool closed = false;

  std::uint64_t length() const { return end - start + 1; }
  std::uint32_t chunks() const { return static_cast<std::uint32_t>((length() + chunk - 1) / chunk); }
  ~Stream();
};

class StreamTable {
 public:
  void add(std::shared_ptr<Stream> s);
  std::shared_ptr<Stream> find(std::string_view id);
  std::shared_ptr<Stream> take(const std::string& id);
  std::size_t count_for(const std::string& owner_auth);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Stream>, std::less<>> streams_;
};

}  // namespace zeph::emulator
