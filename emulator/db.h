// The emulator's SQLite database (WAL mode): enterprises, users, sessions, folders,
// files (pending uploads included), received ranges, tokens, shares, links and codes.
//
// Every statement is prepared with "?" parameters and cached; no SQL is ever built
// from request input. One connection, guarded by one mutex: callers that need several
// statements to be atomic hold `lock()` (a recursive lock) around them and may wrap
// them in a transaction with `Transaction`. Errors throw DbError.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zeph::emulator {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using DbValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct DbRow {
  std::vector<DbValue> cols;
  std::int64_t i(std::size_t k) const;
  std::string s(std::size_t k) const;
  bool null(std::size_t k) const { return std::holds_alternative<std::nullptr_t>(cols.at(k)); }
};

class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  std::vector<DbRow> query(const std::string& sql, const std::vector<DbValue>& args = {});
  // Runs a statement; returns the number of changed rows.
  int exec(const std::string& sql, const std::vector<DbValue>& args = {});
  std::int64_t last_id();
  // Runs SQL text without parameters (schema only).
  void exec_script(const std::string& sql);

  class Transaction {
   public:
    explicit Transaction(Db& db);
    ~Transaction();
    void commit();

   private:
    Db& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool done_ = false;
  };

 private:
  sqlite3_stmt* prepare(const std::string& sql);
  void bind(sqlite3_stmt* st, const std::vector<DbValue>& args);

  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace zeph::emulator
