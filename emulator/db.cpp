#include "db.h"

#include <cstdlib>

namespace zeph::emulator {

namespace {
// Each statement uses IF NOT EXISTS, so running the script on an existing database leaves its
// tables and data as they are.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS enterprises(
  id INTEGER PRIMARY KEY, domain TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
  quota INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, enterprise_id INTEGER NOT NULL, name TEXT NOT NULL,
  email TEXT NOT NULL, display_name TEXT NOT NULL, pw_hash TEXT NOT NULL,
  class INTEGER NOT NULL DEFAULT 0, is_sub INTEGER NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0, frozen INTEGER NOT NULL DEFAULT 0,
  root_dir INTEGER NOT NULL DEFAULT 0, backup_dir INTEGER NOT NULL DEFAULT 0,
  quota INTEGER NOT NULL, joined INTEGER NOT NULL,
  UNIQUE(enterprise_id, name));
CREATE TABLE IF NOT EXISTS sessions(
  auth TEXT PRIMARY KEY, sessid TEXT NOT NULL, user_id INTEGER, code_id INTEGER,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dirs(
  id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER, owner_id INTEGER NOT NULL,
  name TEXT NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS dirs_parent ON dirs(parent_id);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY AUTOINCREMENT, dir_id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  name TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, uptime INTEGER NOT NULL,
  sec INTEGER NOT NULL DEFAULT 0, pending INTEGER NOT NULL, md5 TEXT,
  token TEXT, overwrite INTEGER NOT NULL DEFAULT 0, uploader TEXT);
CREATE INDEX IF NOT EXISTS files_dir ON files(dir_id);
CREATE TABLE IF NOT EXISTS upload_ranges(
  file_id INTEGER NOT NULL, start INTEGER NOT NULL, stop INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS upload_ranges_file ON upload_ranges(file_id);
CREATE TABLE IF NOT EXISTS download_tokens(
  token TEXT PRIMARY KEY, file_id INTEGER NOT NULL, user_id INTEGER NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS open_streams(
  id TEXT PRIMARY KEY, file_id INTEGER NOT NULL, write INTEGER NOT NULL,
  start INTEGER NOT NULL, stop INTEGER NOT NULL, chunk INTEGER NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS shares(
  id INTEGER PRIMARY KEY, dir_id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL, privilege INTEGER NOT NULL, created INTEGER NOT NULL,
  UNIQUE(dir_id, user_id));
CREATE TABLE IF NOT EXISTS links(
  id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL UNIQUE,
  owner_id INTEGER NOT NULL, code TEXT NOT NULL UNIQUE, password TEXT NOT NULL,
  max_downloads INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0, overtime TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_codes(
  id INTEGER PRIMARY KEY, dir_id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  code TEXT NOT NULL UNIQUE, expires INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";
}  // namespace

std::int64_t DbRow::i(std::size_t k) const {
  const DbValue& v = cols.at(k);
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  // Text is parsed as a base-10 integer ("12abc" gives 12, "abc" gives 0); NULL gives 0.
  if (auto s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

// Integers come back as decimal text, and NULL as an empty string.
std::string DbRow::s(std::size_t k) const {
  const DbValue& v = cols.at(k);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

Db::Db(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may leave a handle even on failure, so it is closed before throwing.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DbError("cannot open database: " + msg);
  }
  // While another connection holds the file's lock, a step waits up to 5000 ms before failing as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
  exec_script(kSchema);
}

Db::~Db() {
  // SQLite does not close a connection that still has unfinalized statements, so the cached ones
  // are finalized first.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void Db::exec_script(const std::string& sql) {
  auto guard = lock();
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw DbError(msg);
  }
}

sqlite3_stmt* Db::prepare(const std::string& sql) {
  // A cached statement is reused only for identical SQL text. A hit is reset and its bindings
  // cleared, so nothing from the previous run remains. This takes no lock; query calls it with the
  // mutex held.
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(db_) + ": " + sql);
  cache_.emplace(sql, st);
  return st;
}

void Db::bind(sqlite3_stmt* st, const std::vector<DbValue>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    int idx = static_cast<int>(k + 1);
    const DbValue& v = args[k];
    // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the argument
    // vector need not outlive the step.
    if (auto n = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, idx, *n);
    else if (auto s = std::get_if<std::string>(&v))
      sqlite3_bind_text(st, idx, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, idx);
  }
}

std::vector<DbRow> Db::query(const std::string& sql, const std::vector<DbValue>& args) {
  auto guard = lock();
  sqlite3_stmt* st = prepare(sql);
  bind(st, args);
  std::vector<DbRow> rows;
  while (true) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string msg = sqlite3_errmsg(db_);
      // The statement is reset before throwing, so the cached copy can be stepped again by the
      // next caller.
      sqlite3_reset(st);
      throw DbError("query failed: " + msg);
    }
    DbRow row;
    int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: row.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
        case SQLITE_NULL: row.cols.emplace_back(nullptr); break;
        // REAL and BLOB columns fall into this branch and come back as text of
        // sqlite3_column_bytes bytes.
        default: {
          const unsigned char* t = sqlite3_column_text(st, c);
          int len = sqlite3_column_bytes(st, c);
          row.cols.emplace_back(std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(len)));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_reset(st);
  return rows;
}

int Db::exec(const std::string& sql, const std::vector<DbValue>& args) {
  auto guard = lock();
  query(sql, args);
  // query takes the recursive mutex again while it is already held here. Holding it until
  // sqlite3_changes is read keeps another thread's statement from changing the count.
  return sqlite3_changes(db_);
}

// The id is per connection, so a caller that needs the id of its own insert holds lock() across
// the insert and this call.
std::int64_t Db::last_id() {
  auto guard = lock();
  return sqlite3_last_insert_rowid(db_);
}

// The member initializer takes the mutex before BEGIN IMMEDIATE runs. IMMEDIATE takes the database
// write lock at once, not at the first write.
Db::Transaction::Transaction(Db& db) : db_(db), lock_(db.mutex_) { db_.exec_script("BEGIN IMMEDIATE"); }

Db::Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, so a failing ROLLBACK is ignored. Any unfinished transaction is
    // rolled back here, including one whose COMMIT threw, because done_ is set only after COMMIT
    // succeeds.
    try {
      db_.exec_script("ROLLBACK");
    } catch (...) {
    }
  }
}

void Db::Transaction::commit() {
  db_.exec_script("COMMIT");
  done_ = true;
}

}  // namespace zeph::emulator
