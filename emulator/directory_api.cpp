/*
 * Serves the folder endpoints registered at the end. Each handler parses its arguments and
 * resolves the folder through visible_dir to learn its privilege, owner and parent. It then checks
 * the caller's rights and reads or changes the dirs table, replying through reply_ok or
 * reply_refused. Handlers that combine several queries hold the database lock across them, so a
 * check and the change it guards see the same state.
 */
#include "directory_api.h"

#include "access.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// An unknown user id gives an empty name.
std::string owner_name(Db& db, std::int64_t user_id) {
  auto rows = db.query("SELECT name FROM users WHERE id = ?", {user_id});
  return rows.empty() ? std::string() : rows[0].s(0);
}

std::string dir_entry(Db& db, std::int64_t id, const std::string& name, int privilege, std::int64_t owner,
                      const Session& s) {
  // A folder counts as shared when any share row names it, whoever it is shared with; ownername
  // stays empty for the caller's own folders.
  bool shared = !db.query("SELECT 1 FROM shares WHERE dir_id = ? LIMIT 1", {id}).empty();
  JsonWriter w;
  w.text("dirid", std::to_string(id))
      .text("dirname", name)
      .text("isshare", shared ? "1" : "0")
      .text("privilege", std::to_string(privilege))
      .text("ownername", owner == s.user_id ? std::string() : owner_name(db, owner));
  return w.str();
}

std::int64_t file_count(Db& db, std::int64_t dir) {
  // Pending uploads are not counted.
  return db.query("SELECT COUNT(*) FROM files WHERE dir_id = ? AND pending = 0", {dir})[0].i(0);
}

// GET directory/listandcount/{id}
void list_and_count(Call& call) {
  auto id = parse_id(call.arg(0));
  if (!id) return reply_refused(call, state::kDirMissing, "The directory does not exist");
  const Session& s = *call.session;
  if (s.upload_only()) return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  auto guard = call.db().lock();
  JsonArray list;
  std::int64_t files = 0;
  // Folder 0 lists the caller's incoming shares, newest first with the share id breaking ties,
  // each with its share's privilege; files stays 0 here.
  if (*id == 0) {
    for (const auto& r : call.db().query(
             "SELECT d.id, d.name, s.privilege, d.owner_id FROM shares s JOIN dirs d ON d.id = s.dir_id "
             "WHERE s.user_id = ? ORDER BY s.created DESC, s.id DESC",
             {s.user_id}))
      list.add(dir_entry(call.db(), r.i(0), r.s(1), static_cast<int>(r.i(2)), r.i(3), s));
  } else {
    auto dir = visible_dir(call.svc, s, *id);
    if (!dir) return reply_refused(call, state::kDirMissing, "The directory does not exist");
    // Subfolders are reported with the listed folder's privilege, not with one of their own.
    for (const auto& r : call.db().query("SELECT id, name, owner_id FROM dirs WHERE parent_id = ? ORDER BY name, id", {*id}))
      list.add(dir_entry(call.db(), r.i(0), r.s(1), dir->privilege, r.i(2), s));
    files = file_count(call.db(), *id);
  }
  reply_ok(call, JsonWriter().raw("list", list.str()).number("files", files));
}

// GET directory/countfiles/{id}
void count_files(Call& call) {
  auto id = parse_id(call.arg(0));
  auto dir = id ? visible_dir(call.svc, *call.session, *id) : std::nullopt;
  // A missing folder and an upload-only session get the same refusal.
  if (!dir || call.session->upload_only()) return reply_refused(call, state::kDirMissing, "The directory does not exist");
  reply_ok(call, JsonWriter().number("total", file_count(call.db(), *id)));
}

// POST directory/create and directory/uploaddir: parentid, dirname.
void create(Call& call) {
  auto parent_id = field_id(call, "parentid");
  const std::string* name = call.field("dirname");
  if (!parent_id) return reply_refused(call, state::kTargetDirMissing, "Target folder does not exist");
  if (!name || name->empty()) return reply_refused(call, state::kEmptyDirName, "Please enter new directory name");
  if (!valid_name(*name)) return reply_refused(call, state::kBadName, "The file name is not valid");
  // Argument checks run before the lock. The visibility, permission and duplicate checks and the
  // insert run under it, so no other thread can add the same name between the check and the
  // insert.
  auto guard = call.db().lock();
  auto parent = visible_dir(call.svc, *call.session, *parent_id);
  if (!parent) return reply_refused(call, state::kTargetDirMissing, "Target folder does not exist");
  if (call.session->upload_only() || !can_upload(parent->privilege))
    return reply_refused(call, state::kNoCreateDirPermission, "No permissions to create directory");
  // The refusal carries the id of the folder that already has this name.
  if (auto existing = child_dir_named(call.db(), *parent_id, *name))
    return reply_refused(call, state::kDirExists, "The same directory name already exists",
                         JsonWriter().text("id", std::to_string(*existing)));
  // The new folder belongs to the parent's owner, which differs from the caller inside a folder
  // shared with them.
  call.db().exec("INSERT INTO dirs(parent_id, owner_id, name, created) VALUES(?,?,?,?)",
                 {*parent_id, parent->owner, *name, now_seconds()});
  // last_id is read under the same lock as the insert, so it is this insert's id.
  reply_ok(call, JsonWriter().text("id", std::to_string(call.db().last_id())));
}

// The folder named by "dirid" that the caller may change (not a space's root).
std::optional<DirInfo> manageable_dir(Call& call) {
  auto id = field_id(call, "dirid");
  auto dir = id ? visible_dir(call.svc, *call.session, *id) : std::nullopt;
  if (!dir) {
    reply_refused(call, state::kDirMissing, "The directory does not exist");
    return std::nullopt;
  }
  if (!can_manage(dir->privilege) || dir->parent == 0 || call.session->upload_only()) {
    reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
    return std::nullopt;
  }
  return dir;
}

// POST directory/delete: dirid.
void remove(Call& call) {
  auto guard = call.db().lock();
  auto dir = manageable_dir(call);
  if (!dir) return;
  delete_dir_tree(call.svc, dir->id);
  reply_ok(call);
}

// POST directory/rename: dirid, dirname.
void rename(Call& call) {
  auto guard = call.db().lock();
  const std::string* name = call.field("dirname");
  // The name is checked before the folder, so a bad name is reported even for a missing folder.
  if (!name || name->empty()) return reply_refused(call, state::kEmptyDirName, "Please enter new directory name");
  if (!valid_name(*name)) return reply_refused(call, state::kBadName, "The file name is not valid");
  auto dir = manageable_dir(call);
  if (!dir) return;
  auto existing = child_dir_named(call.db(), dir->parent, *name);
  // Renaming a folder to its current name finds the folder itself, and that is allowed.
  if (existing && *existing != dir->id) return reply_refused(call, state::kDirExists, "The same directory name already exists");
  call.db().exec("UPDATE dirs SET name = ? WHERE id = ?", {*name, dir->id});
  reply_ok(call);
}

// POST directory/move: dirid, targetid.
void move(Call& call) {
  auto guard = call.db().lock();
  auto dir = manageable_dir(call);
  if (!dir) return;
  auto target_id = field_id(call, "targetid");
  auto target = target_id ? visible_dir(call.svc, *call.session, *target_id) : std::nullopt;
  if (!target) return reply_refused(call, state::kTargetDirMissing, "Target folder does not exist");
  // The target must be manageable by the caller and have the same owner as the folder being moved.
  if (!can_manage(target->privilege) || target->owner != dir->owner)
    return reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
  if (target->id == dir->parent) return reply_refused(call, state::kMoveSameDir, "Move to the same directory");
  // This runs after the same-parent check, so a move into the current parent gets kMoveSameDir and
  // not this refusal.
  if (is_within(call.db(), dir->id, target->id))
    return reply_refused(call, state::kSameResource, "Cannot Move File:the source resource and the target resource are the same");
  if (child_dir_named(call.db(), target->id, dir->name))
    return reply_refused(call, state::kDirExists, "The same directory name already exists");
  call.db().exec("UPDATE dirs SET parent_id = ? WHERE id = ?", {target->id, dir->id});
  reply_ok(call);
}

}  // namespace

void register_directory_routes(Router& router) {
  // listandcount and countfiles accept any method; the endpoints that change folders accept only
  // POST, and uploaddir uses create's handler.
  router.add("directory/listandcount", {kApiHost, kAnyMethod, true, true, list_and_count});
  router.add("directory/countfiles", {kApiHost, kAnyMethod, true, true, count_files});
  router.add("directory/create", {kApiHost, kPost, true, true, create});
  router.add("directory/uploaddir", {kApiHost, kPost, true, true, create});
  router.add("directory/delete", {kApiHost, kPost, true, true, remove});
  router.add("directory/rename", {kApiHost, kPost, true, true, rename});
  router.add("directory/move", {kApiHost, kPost, true, true, move});
}

}  // namespace zeph::emulator
