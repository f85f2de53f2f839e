/*
 * Creates sessions at login and finds them again from cookies. Both logins go through new_session,
 * which stores random AUTH_PRO and PHPSESSID values in the sessions table and the SessionCache and
 * sends them back as cookies; resolve_session reads those cookies on later requests, gets the row
 * from session_row, drops it after kSessionLifetime and, for a code session, checks the code again
 * each time. A row holds either a user id or a code id, with the other stored as NULL.
 */
#include "auth.h"

#include <algorithm>

#include "cookie_parser.h"
#include "crypto_util.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// 30 days, 2592000 seconds, counted from creation; using a session does not extend it.
constexpr std::int64_t kSessionLifetime = 30LL * 24 * 3600;

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void set_session_cookies(Call& call, const std::string& auth, const std::string& sessid) {
  call.res.headers.emplace("Set-Cookie", "AUTH_PRO=" + auth + "; path=/; HttpOnly");
  call.res.headers.emplace("Set-Cookie", "PHPSESSID=" + sessid + "; path=/; HttpOnly");
}

std::pair<std::string, std::string> new_session(Services& svc, std::int64_t user_id, std::int64_t code_id) {
  std::string auth = random_hex(20);
  std::string sessid = random_hex(16);
  std::int64_t created = now_seconds();
  // A zero id is stored as NULL, which session_row uses to tell a code session from a user
  // session.
  svc.db.exec("INSERT INTO sessions(auth, sessid, user_id, code_id, created) VALUES(?,?,?,?,?)",
              {auth, sessid, user_id ? DbValue(user_id) : DbValue(nullptr),
               code_id ? DbValue(code_id) : DbValue(nullptr), created});
  svc.sessions.put(auth, SessionRow{sessid, user_id, code_id, created});
  return {auth, sessid};
}

// POST /2nddomain/loginnorandom: loginname, password, domain, macaddr.
void login(Call& call) {
  const std::string* name = call.field("loginname");
  const std::string* password = call.field("password");
  // Only the domain is lowercased; the login name is matched exactly as sent.
  std::string domain = call.field("domain") ? lower(*call.field("domain")) : std::string();
  if (!name || name->empty()) return reply_refused(call, state::kEnterUser, "Please enter username");
  if (!password || password->empty()) return reply_refused(call, state::kEnterPassword, "Please enter the password");
  std::vector<DbRow> rows;
  const char* columns =
      "SELECT u.id, u.pw_hash, u.frozen, u.root_dir, u.backup_dir, u.quota, u.is_sub, u.status, u.class, "
      "u.display_name FROM users u JOIN enterprises e ON e.id = u.enterprise_id ";
  // With a domain, the name may be the login name or the e-mail within that enterprise; without
  // one, only a name containing '@' is looked up, by e-mail, so any other name finds no row.
  if (!domain.empty()) {
    rows = call.db().query(std::string(columns) + "WHERE e.domain = ? AND (u.name = ? OR u.email = ?)",
                           {domain, *name, *name});
  } else if (name->find('@') != std::string::npos) {
    rows = call.db().query(std::string(columns) + "WHERE u.email = ?", {*name});
  }
  // A missing user costs the same hash as a wrong password.
  static const std::string dummy = hash_password("dummy-password");
  // Exactly one row is required; two users matching the same e-mail fail as a wrong login.
  bool ok = rows.size() == 1 && verify_password(*password, rows[0].s(1));
  // The static dummy is hashed once, on the first login.
  if (rows.size() != 1) verify_password(*password, dummy);
  if (!ok) return reply_refused(call, state::kBadLogin, "Either your password or your user name is incorrect");
  const DbRow& u = rows[0];
  // Checked after the password, so the frozen state is revealed only to a caller who knows the
  // password.
  if (u.i(2)) return reply_refused(call, state::kFrozen, "The user has been frozen");
  auto [auth, sessid] = new_session(call.svc, u.i(0), 0);
  set_session_cookies(call, auth, sessid);
  JsonWriter w;
  w.text("dirid", u.s(3))
      .text("secdirid", u.s(4))
      .number("filesize", u.i(5))
      .number("issubaccount", u.i(6))
      .number("status", u.i(7))
      .text("class", u.s(8))
      .text("name", u.s(9));
  reply_ok(call, w);
}

// POST /accesscode/login: code.
void code_login(Call& call) {
  const std::string* code = call.field("code");
  if (!code || code->empty()) return reply_refused(call, state::kCodeInvalid, "This code is invalid");
  auto rows = call.db().query("SELECT id, dir_id, expires FROM access_codes WHERE code = ?", {*code});
  // An expiry equal to the current second counts as expired, the same rule as the code list uses.
  if (rows.empty() || rows[0].i(2) <= now_seconds())
    return reply_refused(call, state::kCodeInvalid, "This code is invalid");
  // A user_id of 0 marks a code session, stored as NULL.
  auto [auth, sessid] = new_session(call.svc, 0, rows[0].i(0));
  set_session_cookies(call, auth, sessid);
  reply_ok(call, JsonWriter().text("dirid", rows[0].s(1)));
}

// GET /account/getspace
void get_space(Call& call) {
  // Upload-code sessions get HTTP 403 rather than a refusal in the body; like space_of, the sum
  // includes pending uploads.
  if (call.session->upload_only()) return reply_http_error(call, 403, state::kNoDirPermission, "not allowed");
  auto used = call.db().query("SELECT COALESCE(SUM(size),0) FROM files WHERE owner_id = ?", {call.session->user_id});
  auto quota = call.db().query("SELECT quota FROM users WHERE id = ?", {call.session->user_id});
  reply_ok(call, JsonWriter()
                     .text("space", std::to_string(used.empty() ? 0 : used[0].i(0)))
                     .text("totalspace", std::to_string(quota.empty() ? 0 : quota[0].i(0))));
}

// The session's row: from the cache, else from the table (a user session only when its
// user exists and is not frozen, which cannot change while serving).
std::optional<SessionRow> session_row(Services& svc, const std::string& auth) {
  // A cached row is returned without checking the user again.
  if (auto row = svc.sessions.find(auth)) return row;
  auto rows = svc.db.query("SELECT sessid, user_id, code_id, created FROM sessions WHERE auth = ?", {auth});
  if (rows.empty()) return std::nullopt;
  SessionRow row{rows[0].s(0), 0, 0, rows[0].i(3)};
  if (!rows[0].null(1)) {
    row.user_id = rows[0].i(1);
    auto user = svc.db.query("SELECT frozen FROM users WHERE id = ?", {row.user_id});
    // A user id stored as 0, a deleted user or a frozen user yields no session, and nothing is
    // cached.
    if (row.user_id == 0 || user.empty() || user[0].i(0)) return std::nullopt;
  } else {
    row.code_id = rows[0].i(2);
  }
  // Cached only after the checks have passed.
  svc.sessions.put(auth, row);
  return row;
}

}  // namespace

std::optional<Session> resolve_session(Services& svc, const httplib::Request& req) {
  auto cookies = parse_cookies(header_value(req, "Cookie"));
  if (!cookies) return std::nullopt;
  auto auth = cookies->find("AUTH_PRO");
  // An empty value, or one longer than 128 characters, is refused before any lookup.
  if (auth == cookies->end() || auth->second.empty() || auth->second.size() > 128) return std::nullopt;
  auto row = session_row(svc, auth->second);
  if (!row) return std::nullopt;
  // Valid through created + 2592000 inclusive; after that the cache entry is dropped, while the
  // table row stays.
  if (row->created + kSessionLifetime < now_seconds()) {
    svc.sessions.forget(auth->second);
    return std::nullopt;
  }
  auto sessid = cookies->find("PHPSESSID");
  // PHPSESSID is optional: it is compared, in constant time, only when sent and non-empty, and a
  // mismatch rejects the session.
  if (sessid != cookies->end() && !sessid->second.empty() && !constant_time_equal(sessid->second, row->sessid))
    return std::nullopt;
  Session s;
  s.auth = auth->second;
  if (row->user_id) {
    s.user_id = row->user_id;
  } else {
    // Codes are deleted and re-dated while serving: always asked afresh.
    s.code_id = row->code_id;
    // An expired or deleted code ends its session even when the row came from the cache.
    auto code = svc.db.query("SELECT dir_id, expires FROM access_codes WHERE id = ?", {s.code_id});
    if (code.empty() || code[0].i(1) <= now_seconds()) return std::nullopt;
    s.code_dir = code[0].i(0);
  }
  return s;
}

void register_auth_routes(Router& router) {
  // Both logins require POST; getspace takes any method.
  router.add("2nddomain/loginnorandom", {kApiHost, kPost, false, true, login});
  router.add("accesscode/login", {kApiHost, kPost, false, true, code_login});
  router.add("account/getspace", {kApiHost, kAnyMethod, true, true, get_space});
}

}  // namespace zeph::emulator
