// Signed-in sessions kept in memory in front of the sessions table, so that a request
// does not cost a database look-up to find its caller. The table stays the source of
// truth: a login writes its row first and then puts it here; a miss (after a restart,
// or an entry dropped) reads the row again; an entry past its lifetime is dropped.
// Session rows are never changed once written, and user rows (the frozen flag) are not
// changed while serving, so an entry never goes stale; whatever changes either of them
// must call forget_all().
// Thread-safe: one mutex, held only for the map operation.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zeph::emulator {

struct SessionRow {
  std::string sessid;          // the PHPSESSID cookie's value
  std::int64_t user_id = 0;    // 0 for an upload-code session
  std::int64_t code_id = 0;    // 0 for a user session
  std::int64_t created = 0;    // seconds
};

class SessionCache {
 public:
  std::optional<SessionRow> find(const std::string& auth);
  void put(const std::string& auth, SessionRow row);
  void forget(const std::string& auth);
  void forget_all();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SessionRow> rows_;
};

}  // namespace zeph::emulator
