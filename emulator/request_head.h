// A strict reader of the usual HTTP/1.1 request head: the request line and header
// lines up to the empty line, for the server's fast path. It accepts only what that
// path serves as it stands (a GET, or a POST whose body has a Content-Length), and
// declines anything else, which then takes the general server's way with its own
// answers: HEAD and other methods, HTTP/1.0, folded or malformed header lines,
// Transfer-Encoding, Content-Encoding, Expect, "Connection: close", multipart bodies.
// Pure functions; the views point into the caller's buffer.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph::emulator {

// ASCII letters compare without regard to case (header names, some values).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Where the head in data ends (just after its "\r\n\r\n"), or 0 when it is not all there.
std::size_t request_head_length(std::string_view data);

struct RequestHead {
  std::string_view method;  // "GET" or "POST"
  std::string_view target;  // as sent, starting with "/"
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // values without surrounding blanks
  std::size_t content_length = 0;  // 0 for a GET
};

// Reads head (a whole head, as request_head_length measures it) into out; false when
// the fast path declines it. A POST must give its body's length, at most max_body.
bool parse_request_head(std::string_view head, std::size_t max_body, RequestHead& out);

}  // namespace zeph::emulator
