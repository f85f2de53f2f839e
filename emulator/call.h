// What every endpoint handler works with: the services of the emulator, the request
// and its parsed parts, the caller's session, and the helpers that write answers.
// A Call lives on the thread of the HTTP server that runs the request.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blob_store.h"
#include "db.h"
#include "fault_injector.h"
#include "form_parser.h"
#include "json_writer.h"
#include "outbox.h"
#include "session_cache.h"
#include "states.h"

namespace zeph::emulator {

class StreamTable;

enum Host : int { kApiHost = 1, kFileHost = 2, kBothHosts = 3 };

struct Config {
  std::string data_dir;
  std::string api_base;   // e.g. https://127.0.0.1:40001
  std::string file_base;
  std::string updates_dir;  // empty: no update documents
  std::string admin_token;
  std::size_t max_body = 4u << 20;
};

struct Services {
  Config config;
  Db& db;
  BlobStore blobs;
  Outbox outbox;
  FaultInjector faults;
  StreamTable& streams;
  SessionCache sessions;
};

struct Session {
  std::string auth;
  std::int64_t user_id = 0;  // 0 for an upload-code session
  std::int64_t code_id = 0;
  std::int64_t code_dir = 0;
  bool upload_only() const { return code_id != 0; }
};

struct Call {
  Services& svc;
  const httplib::Request& req;
  std::string_view body;  // the request body (valid during the call)
  httplib::Response& res;
  int host = kApiHost;
  std::vector<std::string> args;  // path segments after the route key (may be empty texts)
  Form form;                      // the url-encoded body of a POST
  std::optional<Session> session;
  FaultDecision fault;

  const std::string* field(std::string_view key) const { return form_value(form, key); }
  std::string arg(std::size_t k) const { return k < args.size() ? args[k] : std::string(); }
  Db& db() { return svc.db; }
};

// The value of the request's first header of that name (any case), or nothing.
const std::string* find_header(const httplib::Request& req, std::string_view name);
// That value, or an empty text.
std::string_view header_value(const httplib::Request& req, std::string_view name);

// {"result":1,...fields}
void reply_ok(Call& call, const JsonWriter& fields = {});
// {"result":0,"errmsg":...,"state":N,...extra} with HTTP 200 (the client reads refusals
// only from a successful HTTP answer).
void reply_refused(Call& call, int state, const std::string& errmsg, const JsonWriter& extra = {});
// A refusal with another HTTP status (401 without session, 404, 413, 416, 503...).
void reply_http_error(Call& call, int http_status, int state, const std::string& errmsg);
void reply_text(Call& call, const std::string& text);

// Parses an id argument (unsigned decimal); nothing on junk.
std::optional<std::int64_t> parse_id(const std::string& text);
// The id in a form field; nothing when absent or junk.
std::optional<std::int64_t> field_id(const Call& call, std::string_view key);

// A name of a file or folder is acceptable: 1-255 bytes, no "/", "\\" or NUL, not
// "." or "..", no control characters.
bool valid_name(const std::string& name);

std::int64_t now_seconds();
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string format_time(std::int64_t seconds);
// Parses "YYYY-MM-DD[ HH:MM[:SS]]" as local time; nothing when malformed.
std::optional<std::int64_t> parse_time(const std::string& text);

}  // namespace zeph::emulator
