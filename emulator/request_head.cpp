/*
 * Reads a complete request head that sits in the caller's buffer. request_head_length finds where
 * it ends. parse_request_head checks the request line, then checks each header line in order and
 * stores name/value views into that same buffer. The first failed check makes it return false, and
 * out may then hold partial data.
 */
#include "request_head.h"

#include <array>

#include "range_parser.h"

namespace zeph::emulator {

namespace {

// A character of a header name (an HTTP token).
bool token_char(char c) {
  // The table is built once, on the first call; initialization of a function-local static is
  // thread-safe in C++11.
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || (i >= '0' && i <= '9');
    for (char s : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(s)] = true;
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// Visible characters, blanks and bytes over 0x7F; no other control character.
bool value_char(char c) { return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_request_line(std::string_view line, RequestHead& out) {
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  // The text after the second space must be exactly "HTTP/1.1". A target containing a space, as in
  // "GET /a b HTTP/1.1", leaves "b HTTP/1.1" there and is refused.
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1) != "HTTP/1.1") return false;
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (out.method != "GET" && out.method != "POST") return false;
  if (out.target.empty() || out.target[0] != '/') return false;
  // Blanks, control bytes and DEL inside the target are refused.
  for (char c : out.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII A-Z are folded; other bytes must match exactly.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::size_t request_head_length(std::string_view data) {
  std::size_t end = data.find("\r\n\r\n");
  // The length includes the four terminator bytes, so a real head is never 0 and 0 can mean "not
  // yet complete".
  return end == std::string_view::npos ? 0 : end + 4;
}

bool parse_request_head(std::string_view head, std::size_t max_body, RequestHead& out) {
  out.headers.clear();
  out.content_length = 0;
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return false;
  head.remove_suffix(2);  // every line, the last included, now ends with "\r\n"
  // This find cannot miss, because after the suffix removal the head ends with "\r\n".
  std::size_t eol = head.find("\r\n");
  if (!parse_request_line(head.substr(0, eol), out)) return false;
  bool post = out.method == "POST";
  bool has_length = false;
  // For "GET / HTTP/1.1\r\n\r\n" (18 bytes) the head shrinks to 16, eol is 14 and pos starts at
  // 16, so a head without headers skips the loop.
  for (std::size_t pos = eol + 2; pos < head.size(); pos = eol + 2) {
    eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol - pos);
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;  // also a folded line
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!token_char(c)) return false;
    std::string_view raw = line.substr(colon + 1);
    for (char c : raw)
      if (!value_char(c)) return false;
    // Blanks are trimmed only after every raw byte has passed value_char.
    std::string_view value = trim(raw);
    auto is = [&](std::string_view n) { return equal_ignoring_case(name, n); };
    if (is("Transfer-Encoding") || is("Content-Encoding") || is("Expect")) return false;
    if (is("Connection") && equal_ignoring_case(value, "close")) return false;
    // Only the first 10 characters are compared, without case, so "Multipart/form-data;
    // boundary=x" is declined.
    if (is("Content-Type") && value.size() >= 10 && equal_ignoring_case(value.substr(0, 10), "multipart/")) return false;
    if (is("Content-Length")) {
      auto length = parse_u64(value);
      // Declined when a second Content-Length appears, when it is on a GET, when it is not 1-19
      // digits, or when it exceeds max_body.
      if (has_length || !post || !length || *length > max_body) return false;
      out.content_length = static_cast<std::size_t>(*length);
      has_length = true;
    }
    out.headers.emplace_back(name, value);
  }
  // A GET passes with content_length 0; a POST needs the header.
  return !post || has_length;
}

}  // namespace zeph::emulator
