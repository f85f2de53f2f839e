/*
 * Serves the upload-code routes of a folder. Every handler refuses upload-code sessions and acts
 * only on folders or codes owned by the session's user: own_dir checks the folder for list_single
 * and create_code, and the other handlers put owner_id into their SQL, so another user's code
 * looks missing. A code lasts kCodeLifetime from its creation until edit_code moves its expiry.
 */
#include "accesscode_api.h"

#include <sstream>

#include "access.h"
#include "crypto_util.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// Seven days in seconds, 604800.
constexpr std::int64_t kCodeLifetime = 7 * 24 * 3600;

// A missing id, an upload-only session, an invisible folder and a shared folder the caller does
// not own all get the same kDirMissing answer.
std::optional<DirInfo> own_dir(Call& call, std::optional<std::int64_t> id) {
  auto dir = id && !call.session->upload_only() ? visible_dir(call.svc, *call.session, *id) : std::nullopt;
  if (!dir || dir->owner != call.session->user_id) {
    reply_refused(call, state::kDirMissing, "The directory does not exist");
    return std::nullopt;
  }
  return dir;
}

std::string upload_href(Call& call, const std::string& code) { return call.svc.config.api_base + "/upload/" + code; }

// GET accesscode/listsingle/{dirid}/TEXT/timedesc
void list_single(Call& call) {
  auto dir = own_dir(call, parse_id(call.arg(0)));
  if (!dir) return;
  JsonArray list;
  // Newest first, with codes made in the same second ordered by id, newest first; a code whose
  // expiry equals the current second already shows isexpired "1", and expired codes stay listed
  // until deleted.
  for (const auto& r : call.db().query(
           "SELECT id, code, expires FROM access_codes WHERE dir_id = ? ORDER BY created DESC, id DESC", {dir->id}))
    list.add(JsonWriter()
                 .text("codeid", r.s(0))
                 .text("directoryid", std::to_string(dir->id))
                 .text("code", r.s(1))
                 .text("expiretime", format_time(r.i(2)))
                 .text("name", dir->name)
                 .text("logourl", "")
                 .text("isexpired", r.i(2) <= now_seconds() ? "1" : "0")
                 .text("dirname", dir->name)
                 .text("uploadHref", upload_href(call, r.s(1)))
                 .text("link", upload_href(call, r.s(1)))
                 .str());
  reply_ok(call, JsonWriter().raw("list", list.str()));
}

// GET accesscode/createcode/{dirid}
void create_code(Call& call) {
  auto dir = own_dir(call, parse_id(call.arg(0)));
  if (!dir) return;
  std::string code = random_code(8);
  // A code made at time T expires at T + 604800.
  std::int64_t expires = now_seconds() + kCodeLifetime;
  call.db().exec("INSERT INTO access_codes(dir_id, owner_id, code, expires, created) VALUES(?,?,?,?,?)",
                 {dir->id, call.session->user_id, code, expires, now_seconds()});
  // last_id is read right after the INSERT, so it names the new row.
  reply_ok(call, JsonWriter()
                     .text("id", std::to_string(call.db().last_id()))
                     .text("expiretime", format_time(expires))
                     .text("code", code)
                     .text("ownerid", std::to_string(call.session->user_id))
                     .text("uploadHref", upload_href(call, code))
                     .text("link", upload_href(call, code)));
}

// POST accesscode/delete: codeids (comma list). All or nothing.
void delete_codes(Call& call) {
  const std::string* text = call.field("codeids");
  // Refused before any parsing for a missing or empty list and for upload-only sessions.
  if (!text || text->empty() || call.session->upload_only()) return reply_refused(call, state::kNoResourceId, "NO resource ID");
  std::vector<std::int64_t> ids;
  std::stringstream in(*text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    auto id = parse_id(piece);
    // More than 1000 ids, or any piece that does not parse, refuses the whole request before
    // anything is deleted.
    if (!id || ids.size() >= 1000) return reply_refused(call, state::kNoResourceId, "NO resource ID");
    ids.push_back(*id);
  }
  Db::Transaction tx(call.db());
  // Each id must delete a row the caller owns. A duplicate id finds nothing on its second delete
  // and refuses the whole request; the return happens before commit, so no deletion is committed.
  for (auto id : ids)
    if (call.db().exec("DELETE FROM access_codes WHERE id = ? AND owner_id = ?", {id, call.session->user_id}) == 0)
      return reply_refused(call, state::kIdsNotFound, "Following resource ID not found");
  tx.commit();
  reply_ok(call);
}

// POST accesscode/editcode: codeid, expiration.
void edit_code(Call& call) {
  auto id = field_id(call, "codeid");
  const std::string* text = call.field("expiration");
  auto when = text ? parse_time(*text) : std::nullopt;
  // The id and the session are checked before the expiration, so a request with both a bad id and
  // a bad date reports the id.
  if (!id || call.session->upload_only()) return reply_refused(call, state::kNoResourceId, "NO resource ID");
  if (!when) return reply_refused(call, 0, "invalid expiration");
  // Zero changed rows means the code does not exist or belongs to another user.
  if (call.db().exec("UPDATE access_codes SET expires = ? WHERE id = ? AND owner_id = ?", {*when, *id, call.session->user_id}) == 0)
    return reply_refused(call, state::kIdsNotFound, "Following resource ID not found");
  reply_ok(call);
}

// POST accesscode/sendtoemail: code, emailvalue, content, codeid.
void send_code(Call& call) {
  auto id = field_id(call, "codeid");
  const std::string* to = call.field("emailvalue");
  // The address is checked first, so a bad address is reported even for an unknown code.
  if (!to || !Outbox::recipients(*to)) return reply_refused(call, state::kBadEmail, "The format of the e-mail address is incorrect");
  auto rows = id && !call.session->upload_only()
                  ? call.db().query("SELECT code FROM access_codes WHERE id = ? AND owner_id = ?", {*id, call.session->user_id})
                  : std::vector<DbRow>{};
  // The mailed code is read from the table by codeid; no code text from the request is used.
  if (rows.empty()) return reply_refused(call, state::kCodeInvalid, "This code is invalid");
  const std::string* content = call.field("content");
  // The body is the optional content, a CRLF, then "Code: " and the code; a failed send is
  // reported as a bad address.
  if (!call.svc.outbox.send("noreply@emulator.invalid", *to, "An upload code for you",
                            (content ? *content : std::string()) + "\r\nCode: " + rows[0].s(0)))
    return reply_refused(call, state::kBadEmail, "The format of the e-mail address is incorrect");
  reply_ok(call);
}

}  // namespace

void register_accesscode_routes(Router& router) {
  // listsingle and createcode accept any method; the three routes that change or send codes take
  // POST only.
  router.add("accesscode/listsingle", {kApiHost, kAnyMethod, true, true, list_single});
  router.add("accesscode/createcode", {kApiHost, kAnyMethod, true, true, create_code});
  router.add("accesscode/delete", {kApiHost, kPost, true, true, delete_codes});
  router.add("accesscode/editcode", {kApiHost, kPost, true, true, edit_code});
  router.add("accesscode/sendtoemail", {kApiHost, kPost, true, true, send_code});
}

}  // namespace zeph::emulator
