/*
 * Keeps one map from auth cookie to session row under a single mutex. Each method takes the lock
 * only for its one map operation. find hands back a copy of the row, not a reference into the map.
 */
#include "session_cache.h"

namespace zeph::emulator {

std::optional<SessionRow> SessionCache::find(const std::string& auth) {
  std::lock_guard guard(mutex_);
  auto it = rows_.find(auth);
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

void SessionCache::put(const std::string& auth, SessionRow row) {
  std::lock_guard guard(mutex_);
  // A second put for the same auth replaces the earlier row instead of being ignored.
  rows_.insert_or_assign(auth, std::move(row));
}

void SessionCache::forget(const std::string& auth) {
  std::lock_guard guard(mutex_);
  rows_.erase(auth);
}

void SessionCache::forget_all() {
  std::lock_guard guard(mutex_);
  rows_.clear();
}

}  // namespace zeph::emulator
