/*
 * Serves folder sharing and the colleague list on the API host. The share-changing handlers take
 * the database lock and resolve the caller's own non-root folder through own_dir before touching
 * the shares table. Add and edit check every listed user first, then write all rows inside one
 * transaction. That transaction is committed only if the folder stays within the share limit. The
 * two list handlers turn page text into offset and count with page_of and report the page count
 * with pages.
 */
#include "sharing_api.h"

#include <sstream>
#include <vector>

#include "access.h"
#include "range_parser.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// The most shares one folder may have; the count is checked after the batch is written, inside the
// transaction.
constexpr std::size_t kShareLimit = 100;

// Absent or empty text, any piece parse_id rejects, or more than 1000 pieces fails the whole list
// instead of trimming it. Duplicates are kept, and a trailing comma adds no piece because getline
// stops at the end.
std::optional<std::vector<std::int64_t>> id_list(const std::string* text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  std::stringstream in(*text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    auto id = parse_id(piece);
    // The size check comes before push_back, so at most 1000 ids are ever accepted.
    if (!id || ids.size() >= 1000) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

// The caller's own folder named by "dirid" (not a root); answers the refusal itself.
std::optional<DirInfo> own_dir(Call& call) {
  auto id = field_id(call, "dirid");
  // Upload-code sessions never reach visible_dir, so to them every folder looks missing.
  auto dir = id && !call.session->upload_only() ? visible_dir(call.svc, *call.session, *id) : std::nullopt;
  if (!dir) {
    reply_refused(call, state::kDirMissing, "The directory does not exist");
    return std::nullopt;
  }
  // A folder owned by someone else, or a root (parent 0), gets a different refusal state from a
  // missing folder.
  if (dir->owner != call.session->user_id || dir->parent == 0) {
    reply_refused(call, state::kNoDirPermission, "No permission to access this directory");
    return std::nullopt;
  }
  return dir;
}

bool same_enterprise(Db& db, std::int64_t a, std::int64_t b) {
  // True only when both ids name users with the same enterprise_id; a user compared with
  // themselves counts as true.
  return !db.query("SELECT 1 FROM users x JOIN users y ON x.enterprise_id = y.enterprise_id WHERE x.id = ? AND y.id = ?",
                   {a, b})
              .empty();
}

// POST share/addsharedir and share/editsharedir: dirid, userid (comma list), privilege.
void share(Call& call, bool edit) {
  // The lock is taken before own_dir, so the ownership check and the writes happen under the same
  // lock.
  auto guard = call.db().lock();
  auto dir = own_dir(call);
  if (!dir) return;
  auto users = id_list(call.field("userid"));
  auto privilege = field_id(call, "privilege");
  if (!users) return reply_refused(call, state::kUserMissing, "User does not exist");
  // Privilege must be between 1 and 65535; zero, larger values or unparsable text are refused with
  // state 0.
  if (!privilege || *privilege == 0 || *privilege > 0xFFFF) return reply_refused(call, 0, "invalid privilege");
  // Every listed user is checked before any write, so one bad id refuses the whole batch and
  // nothing is changed.
  for (auto u : *users) {
    if (u == call.session->user_id) return reply_refused(call, state::kShareSelf, "You can not add yourself as a share-user");
    if (!same_enterprise(call.db(), call.session->user_id, u)) return reply_refused(call, state::kUserMissing, "User does not exist");
  }
  Db::Transaction tx(call.db());
  // Editing a user who has no share row updates nothing and still succeeds. Adding a user who is
  // already shared only replaces the privilege.
  for (auto u : *users) {
    if (edit) {
      call.db().exec("UPDATE shares SET privilege = ? WHERE dir_id = ? AND user_id = ?", {*privilege, dir->id, u});
    } else {
      call.db().exec(
          "INSERT INTO shares(dir_id, owner_id, user_id, privilege, created) VALUES(?,?,?,?,?) "
          "ON CONFLICT(dir_id, user_id) DO UPDATE SET privilege = excluded.privilege",
          {dir->id, call.session->user_id, u, *privilege, now_seconds()});
    }
  }
  // Counted inside the transaction, so the rows just written are included. For example, a folder
  // with 98 shares that adds 3 new users reaches 101, is refused, and nothing is committed.
  auto count = call.db().query("SELECT COUNT(*) FROM shares WHERE dir_id = ?", {dir->id})[0].i(0);
  if (static_cast<std::size_t>(count) > kShareLimit)
    return reply_refused(call, state::kShareLimit, "The number of sharing has reached the limit, no more sharing can be set");
  tx.commit();
  reply_ok(call);
}

void add_share(Call& call) { share(call, false); }
void edit_share(Call& call) { share(call, true); }

// POST share/unsharedir: dirid, userid.
void unshare(Call& call) {
  // Each listed id's share row is deleted. Ids with no row delete nothing, and the call still
  // answers success.
  auto guard = call.db().lock();
  auto dir = own_dir(call);
  if (!dir) return;
  auto users = id_list(call.field("userid"));
  if (!users) return reply_refused(call, state::kUserMissing, "User does not exist");
  for (auto u : *users) call.db().exec("DELETE FROM shares WHERE dir_id = ? AND user_id = ?", {dir->id, u});
  reply_ok(call);
}

// POST share/removeshare: dirid (the owner ends every share of the folder).
void remove_share(Call& call) {
  auto guard = call.db().lock();
  auto dir = own_dir(call);
  if (!dir) return;
  // Deletes every share of the folder; a folder with no shares still answers success.
  call.db().exec("DELETE FROM shares WHERE dir_id = ?", {dir->id});
  reply_ok(call);
}

// POST share/cancelsharedir: dirid (the caller leaves a folder shared with them).
void cancel_share(Call& call) {
  // No ownership check is needed here because the delete only matches rows naming the caller as
  // the recipient. Zero deleted rows is reported as a missing folder.
  auto id = field_id(call, "dirid");
  if (!id || call.session->upload_only() ||
      call.db().exec("DELETE FROM shares WHERE dir_id = ? AND user_id = ?", {*id, call.session->user_id}) == 0)
    return reply_refused(call, state::kDirMissing, "The directory does not exist");
  reply_ok(call);
}

// Page arithmetic: 1-based page (0 counts as 1); returns offset and count.
std::pair<std::int64_t, std::int64_t> page_of(const std::string& page_text, const std::string& count_text) {
  // Example: page 3 with count 20 gives offset 40. A page of 0 or unparsable text counts as 1, and
  // count defaults to 20 and is clamped to 1..1000.
  auto page = parse_id(page_text).value_or(1);
  auto count = std::min<std::int64_t>(std::max<std::int64_t>(parse_id(count_text).value_or(20), 1), 1000);
  return {(std::max<std::int64_t>(page, 1) - 1) * count, count};
}

// Ceiling division: 41 rows at 20 per page gives 3 pages, and 0 rows gives 0. Count is at least 1,
// so there is no division by zero.
std::int64_t pages(std::int64_t total, std::int64_t count) { return (total + count - 1) / count; }

// GET or POST share/diraccess/{dirid}/LOGO/{order}/{page}/{count}
void dir_access(Call& call) {
  // Only args 0, 3 and 4 are read, so the order segment has no effect: rows always come newest
  // share first.
  auto id = parse_id(call.arg(0));
  auto dir = id && !call.session->upload_only() ? visible_dir(call.svc, *call.session, *id) : std::nullopt;
  // Only the owner may list a folder's shares; a user the folder is shared with gets the same
  // state as for a missing folder.
  if (!dir || dir->owner != call.session->user_id) return reply_refused(call, state::kDirMissing, "The directory does not exist");
  auto [offset, count] = page_of(call.arg(3), call.arg(4));
  // The total is counted separately from the page, so pagesum covers every share and not just the
  // rows returned.
  auto total = call.db().query("SELECT COUNT(*) FROM shares WHERE dir_id = ?", {*id})[0].i(0);
  JsonArray list;
  for (const auto& r : call.db().query(
           "SELECT s.id, s.user_id, u.name, s.privilege, e.domain, s.created FROM shares s JOIN users u ON u.id = s.user_id "
           "JOIN enterprises e ON e.id = u.enterprise_id WHERE s.dir_id = ? ORDER BY s.created DESC, s.id DESC LIMIT ? OFFSET ?",
           {*id, count, offset}))
    list.add(JsonWriter()
                 .text("id", r.s(0))
                 .text("uid", r.s(1))
                 .text("dirid", std::to_string(*id))
                 .text("uname", r.s(2))
                 .text("directoryname", dir->name)
                 .text("privilege", r.s(3))
                 .text("domain", r.s(4))
                 .text("isrevert", "0")
                 .text("sharetime", format_time(r.i(5)))
                 .str());
  reply_ok(call, JsonWriter().number("pagesum", pages(total, count)).raw("list", list.str()));
}

// POST contact/list/LOGO/timedesc/{page}/{count}: the caller's colleagues.
void contact_list(Call& call) {
  // Colleagues are the other users of the caller's enterprise; the caller is left out by the u.id
  // <> me condition.
  if (call.session->upload_only()) return reply_refused(call, state::kNoDirPermission, "No permission");
  auto [offset, count] = page_of(call.arg(2), call.arg(3));
  std::int64_t me = call.session->user_id;
  // One FROM clause feeds both the count and the page query so the two always agree. Both bind me
  // twice, once for each placeholder.
  const char* from = "FROM users u JOIN users me ON me.enterprise_id = u.enterprise_id WHERE me.id = ? AND u.id <> ?";
  auto total = call.db().query(std::string("SELECT COUNT(*) ") + from, {me, me})[0].i(0);
  JsonArray list;
  // The domain comes from a per-row subquery; msn and photo are always sent empty.
  for (const auto& r : call.db().query(
           std::string("SELECT u.id, u.display_name, (SELECT domain FROM enterprises WHERE id = u.enterprise_id), "
                       "u.joined, u.email ") + from + " ORDER BY u.joined DESC, u.id DESC LIMIT ? OFFSET ?",
           {me, me, count, offset}))
    list.add(JsonWriter()
                 .text("userid", r.s(0))
                 .text("name", r.s(1))
                 .text("domain", r.s(2))
                 .text("jointime", format_time(r.i(3)))
                 .text("email", r.s(4))
                 .text("msn", "")
                 .text("photo", "")
                 .str());
  reply_ok(call, JsonWriter().number("pagesum", pages(total, count)).raw("list", list.str()));
}

}  // namespace

void register_sharing_routes(Router& router) {
  router.add("share/addsharedir", {kApiHost, kPost, true, true, add_share});
  router.add("share/editsharedir", {kApiHost, kPost, true, true, edit_share});
  router.add("share/unsharedir", {kApiHost, kPost, true, true, unshare});
  router.add("share/removeshare", {kApiHost, kPost, true, true, remove_share});
  router.add("share/cancelsharedir", {kApiHost, kPost, true, true, cancel_share});
  // diraccess and contact/list accept any method; the share-changing routes accept only POST.
  router.add("share/diraccess", {kApiHost, kAnyMethod, true, true, dir_access});
  router.add("contact/list", {kApiHost, kAnyMethod, true, true, contact_list});
}

}  // namespace zeph::emulator
