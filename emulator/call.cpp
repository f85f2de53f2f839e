/*
 * Shared helpers for endpoint handlers: header lookup, the JSON answer shapes, id and name checks,
 * and conversion between epoch seconds and local-time text. Each answer helper sets a status and a
 * body on call.res. Refusals keep HTTP 200, while reply_http_error carries the status it is given.
 */
#include "call.h"

#include <cstdio>
#include <ctime>

#include "range_parser.h"
#include "request_head.h"

namespace zeph::emulator {

namespace {
void set_json(Call& call, const std::string& body) {
  call.res.set_content(body, "application/json; charset=utf-8");
}
}  // namespace

const std::string* find_header(const httplib::Request& req, std::string_view name) {
  // A look through the few headers beats the map's case-folding order.
  for (const auto& [key, value] : req.headers)
    if (equal_ignoring_case(key, name)) return &value;
  return nullptr;
}

std::string_view header_value(const httplib::Request& req, std::string_view name) {
  const std::string* v = find_header(req, name);
  return v ? std::string_view(*v) : std::string_view();
}

void reply_ok(Call& call, const JsonWriter& fields) {
  std::string body = "{\"result\":1";
  // fields() is spliced in after a comma inside the outer braces, so an empty writer yields just
  // {"result":1}.
  if (!fields.empty()) body += "," + fields.fields();
  body += "}";
  call.res.status = 200;
  set_json(call, body);
}

void reply_refused(Call& call, int state, const std::string& errmsg, const JsonWriter& extra) {
  JsonWriter w;
  w.number("result", 0).text("errmsg", errmsg).number("state", state);
  std::string body = "{" + w.fields();
  if (!extra.empty()) body += "," + extra.fields();
  body += "}";
  call.res.status = 200;
  set_json(call, body);
}

void reply_http_error(Call& call, int http_status, int state, const std::string& errmsg) {
  JsonWriter w;
  w.number("result", 0).text("errmsg", errmsg).number("state", state);
  // Unlike the other helpers, the whole object comes from w.str(), with no extra fields.
  call.res.status = http_status;
  set_json(call, w.str());
}

void reply_text(Call& call, const std::string& text) {
  call.res.status = 200;
  call.res.set_content(text, "text/plain; charset=utf-8");
}

std::optional<std::int64_t> parse_id(const std::string& text) {
  auto v = parse_u64(text);
  // Values above INT64_MAX are refused so the cast below cannot turn them negative.
  if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::int64_t> field_id(const Call& call, std::string_view key) {
  const std::string* v = call.field(key);
  if (!v) return std::nullopt;
  return parse_id(*v);
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // Bytes are compared as unsigned, so UTF-8 bytes (0x80 and up) pass, while bytes below 0x20 (NUL
  // included) and DEL are refused.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string format_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fills the caller's tm, so concurrent handler threads never share a static result.
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::int64_t> parse_time(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  // The trailing %c catches extra text: a full date and time followed by anything gives n = 7 and
  // is refused, as is a date with only an hour (n = 4).
  if (n != 3 && n != 5 && n != 6) return std::nullopt;
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 ||
      h < 0 || mi < 0 || s < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide daylight saving for the given local time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace zeph::emulator
