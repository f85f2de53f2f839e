/*
 * Splits a Cookie header on ';' into trimmed name=value pairs, and rejects the whole header when
 * it is too long or has too many non-empty pieces.
 */
#include "cookie_parser.h"

namespace zeph::emulator {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<Cookies> parse_cookies(std::string_view header, std::size_t max_cookies,
                                     std::size_t max_input) {
  if (header.size() > max_input) return std::nullopt;
  Cookies cookies;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t semi = header.find(';', pos);
    if (semi == std::string_view::npos) semi = header.size();
    std::string_view piece = trim(header.substr(pos, semi - pos));
    pos = semi + 1;
    if (piece.empty()) continue;
    // Every non-empty piece counts, even one later skipped for lacking a name, so "a;b;c" with
    // max_cookies 2 fails on "c".
    if (++count > max_cookies) return std::nullopt;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = trim(piece.substr(0, eq));
    std::string_view value = trim(piece.substr(eq + 1));
    if (name.empty()) continue;
    // emplace keeps an existing key, so the first value of a repeated name stays.
    cookies.emplace(std::string(name), std::string(value));
  }
  return cookies;
}

}  // namespace zeph::emulator
