/*
 * Keeps the open streams in an id-keyed map under one mutex. find shares a stream without removing
 * it. take removes it, so only one caller gets it. count_for scans every entry to count one
 * session's streams.
 */
#include "stream_table.h"

#include <unistd.h>

namespace zeph::emulator {

Stream::~Stream() {
  // Runs only when the last shared_ptr is released, so a chunk in flight keeps the descriptor open
  // even after take.
  if (fd >= 0) ::close(fd);
}

void StreamTable::add(std::shared_ptr<Stream> s) {
  std::lock_guard guard(mutex_);
  streams_[s->id] = std::move(s);
}

std::shared_ptr<Stream> StreamTable::find(std::string_view id) {
  std::lock_guard guard(mutex_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<Stream> StreamTable::take(const std::string& id) {
  std::lock_guard guard(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return nullptr;
  auto s = it->second;
  streams_.erase(it);
  return s;
}

std::size_t StreamTable::count_for(const std::string& owner_auth) {
  std::lock_guard guard(mutex_);
  std::size_t n = 0;
  for (auto& [id, s] : streams_)
    if (s->owner_auth == owner_auth) ++n;
  return n;
}

}  // namespace zeph::emulator
