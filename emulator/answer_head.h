// The status line and headers of an answer on the server's fast path, as the general
// server writes them: the handler's headers, a Content-Type ("text/plain") for a body
// that has none, its Content-Length, and "Connection: close" on the connection's last
// answer or the Keep-Alive terms otherwise. Pure function.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph::emulator {

// The reason phrase of an HTTP status ("OK", "Not Found"...); "Unknown" for others.
const char* reason_phrase(int status);

// Appends the head of res, whose body has content_length bytes, to out.
// keep_alive: the Keep-Alive header's value ("timeout=30, max=100000").
void format_answer_head(const httplib::Response& res, std::size_t content_length, bool close,
                        std::string_view keep_alive, std::string& out);

}  // namespace zeph::emulator
