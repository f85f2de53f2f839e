/*
 * Decides which folders and files a session can reach and with what privilege, and holds the
 * shared lookups and deletions used by the API handlers. visible_dir gives the owner all rights,
 * an upload-code session the upload right in its code folder only, and anyone else the privilege
 * of the nearest share found by walking up the parent chain; visible_file loads a file row and
 * then defers to visible_dir for its folder. Functions taking Services lock the database
 * themselves, so visible_file and delete_dir_tree take the lock again through visible_dir and
 * delete_file; functions taking Db& do not lock.
 */
#include "access.h"

#include <vector>

namespace zeph::emulator {

namespace {
// Bounds every walk up the parent chain, so a cycle or a deeper tree ends the walk as if the root
// had been reached.
constexpr int kMaxDepth = 512;

// The column indexes follow the SELECT in load_file one to one; both must change together.
FileInfo file_from(const DbRow& r) {
  FileInfo f;
  f.id = r.i(0);
  f.dir = r.i(1);
  f.owner = r.i(2);
  f.name = r.s(3);
  f.size = r.i(4);
  f.mtime = r.i(5);
  f.uptime = r.i(6);
  f.sec = static_cast<int>(r.i(7));
  f.pending = r.i(8) != 0;
  f.md5 = r.s(9);
  f.token = r.s(10);
  f.overwrite = r.i(11) != 0;
  f.uploader = r.s(12);
  return f;
}
}  // namespace

std::optional<DirInfo> visible_dir(Services& svc, const Session& s, std::int64_t dir_id) {
  auto guard = svc.db.lock();
  auto rows = svc.db.query("SELECT id, COALESCE(parent_id,0), owner_id, name FROM dirs WHERE id = ?", {dir_id});
  if (rows.empty()) return std::nullopt;
  // A missing parent reads as 0 through COALESCE; privilege starts at 0 until a rule below grants
  // one.
  DirInfo d{rows[0].i(0), rows[0].i(1), rows[0].i(2), rows[0].s(3), 0};
  if (s.upload_only()) {
    if (dir_id != s.code_dir) return std::nullopt;
    d.privilege = kUploadRight;
    return d;
  }
  if (d.owner == s.user_id) {
    d.privilege = kAllRights;
    return d;
  }
  std::int64_t cur = dir_id;
  // The walk starts at the folder itself, so a share on it wins over one higher up. The first
  // share row found decides: a privilege of 0 there denies access without looking further up.
  for (int depth = 0; cur != 0 && depth < kMaxDepth; ++depth) {
    auto share = svc.db.query("SELECT privilege FROM shares WHERE dir_id = ? AND user_id = ?", {cur, s.user_id});
    if (!share.empty()) {
      d.privilege = static_cast<int>(share[0].i(0));
      return d.privilege ? std::optional<DirInfo>(d) : std::nullopt;
    }
    auto up = svc.db.query("SELECT COALESCE(parent_id,0) FROM dirs WHERE id = ?", {cur});
    // A missing parent row ends the walk the same way the root does.
    cur = up.empty() ? 0 : up[0].i(0);
  }
  return std::nullopt;
}

std::optional<FileInfo> load_file(Db& db, std::int64_t file_id) {
  auto rows = db.query(
      "SELECT id, dir_id, owner_id, name, size, mtime, uptime, sec, pending, COALESCE(md5,''), "
      "COALESCE(token,''), overwrite, COALESCE(uploader,'') FROM files WHERE id = ?",
      {file_id});
  if (rows.empty()) return std::nullopt;
  return file_from(rows[0]);
}

std::optional<std::pair<FileInfo, int>> visible_file(Services& svc, const Session& s, std::int64_t file_id) {
  auto guard = svc.db.lock();
  auto f = load_file(svc.db, file_id);
  if (!f) return std::nullopt;
  // A pending upload is visible only to the session whose AUTH_PRO created it.
  if (f->pending && f->uploader != s.auth) return std::nullopt;
  auto d = visible_dir(svc, s, f->dir);
  if (!d) return std::nullopt;
  // An upload-code session sees only what it uploads itself.
  if (s.upload_only() && !f->pending) return std::nullopt;
  return std::make_pair(*f, d->privilege);
}

bool is_within(Db& db, std::int64_t ancestor, std::int64_t dir) {
  std::int64_t cur = dir;
  // Compares before stepping up, so dir equal to ancestor counts as within; an ancestor more than
  // 512 levels above is not found.
  for (int depth = 0; cur != 0 && depth < kMaxDepth; ++depth) {
    if (cur == ancestor) return true;
    auto up = db.query("SELECT COALESCE(parent_id,0) FROM dirs WHERE id = ?", {cur});
    cur = up.empty() ? 0 : up[0].i(0);
  }
  return false;
}

std::optional<std::int64_t> child_dir_named(Db& db, std::int64_t parent, const std::string& name) {
  auto rows = db.query("SELECT id FROM dirs WHERE parent_id = ? AND name = ?", {parent, name});
  if (rows.empty()) return std::nullopt;
  return rows[0].i(0);
}

std::optional<std::int64_t> file_named(Db& db, std::int64_t dir, const std::string& name) {
  // Pending uploads are ignored, so a name that is only being uploaded is not reported as taken.
  auto rows = db.query("SELECT id FROM files WHERE dir_id = ? AND name = ? AND pending = 0", {dir, name});
  if (rows.empty()) return std::nullopt;
  return rows[0].i(0);
}

void delete_file(Services& svc, std::int64_t file_id) {
  auto guard = svc.db.lock();
  svc.db.exec("DELETE FROM files WHERE id = ?", {file_id});
  svc.db.exec("DELETE FROM upload_ranges WHERE file_id = ?", {file_id});
  svc.db.exec("DELETE FROM download_tokens WHERE file_id = ?", {file_id});
  svc.db.exec("DELETE FROM links WHERE file_id = ?", {file_id});
  svc.blobs.remove(file_id);
}

void delete_dir_tree(Services& svc, std::int64_t dir_id) {
  auto guard = svc.db.lock();
  // Depth first with an explicit stack: each folder's child folders are collected before its row
  // is deleted, and every file goes through delete_file together with its blob.
  std::vector<std::int64_t> todo{dir_id};
  while (!todo.empty()) {
    std::int64_t d = todo.back();
    todo.pop_back();
    for (const auto& r : svc.db.query("SELECT id FROM dirs WHERE parent_id = ?", {d})) todo.push_back(r.i(0));
    for (const auto& r : svc.db.query("SELECT id FROM files WHERE dir_id = ?", {d})) delete_file(svc, r.i(0));
    svc.db.exec("DELETE FROM shares WHERE dir_id = ?", {d});
    svc.db.exec("DELETE FROM access_codes WHERE dir_id = ?", {d});
    svc.db.exec("DELETE FROM dirs WHERE id = ?", {d});
  }
}

std::pair<std::int64_t, std::int64_t> space_of(Db& db, std::int64_t user_id) {
  // Sums all of the owner's files, pending ones included; the sum is 0 when the owner has none,
  // and the quota is 0 when the user row is missing.
  auto used = db.query("SELECT COALESCE(SUM(size),0) FROM files WHERE owner_id = ?", {user_id});
  auto quota = db.query("SELECT quota FROM users WHERE id = ?", {user_id});
  return {used.empty() ? 0 : used[0].i(0), quota.empty() ? 0 : quota[0].i(0)};
}

}  // namespace zeph::emulator
