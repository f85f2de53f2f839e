/*
 * Writes an HTTP/1.1 answer head into a string: the status line, the handler's headers in their
 * stored order, a default Content-Type and a Content-Length when the handler set none, then
 * Connection or Keep-Alive and the closing blank line.
 */
#include "answer_head.h"

#include <charconv>

namespace zeph::emulator {

namespace {

void append_number(std::string& out, long long n) {
  // 24 characters hold any long long, which needs at most 19 digits and a sign.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

void format_answer_head(const httplib::Response& res, std::size_t content_length, bool close,
                        std::string_view keep_alive, std::string& out) {
  out.append("HTTP/1.1 ");
  append_number(out, res.status);
  out.push_back(' ');
  out.append(reason_phrase(res.status));
  out.append("\r\n");
  // Every header is copied, so repeated names such as two Set-Cookie entries each get their own
  // line.
  for (const auto& [name, value] : res.headers) append_header(out, name, value);
  // An empty body gets no Content-Type.
  if (content_length > 0 && !res.has_header("Content-Type")) append_header(out, "Content-Type", "text/plain");
  // Content-Length is written even for 0, unless the handler already set one.
  if (!res.has_header("Content-Length")) {
    out.append("Content-Length: ");
    append_number(out, static_cast<long long>(content_length));
    out.append("\r\n");
  }
  if (close)
    append_header(out, "Connection", "close");
  else
    append_header(out, "Keep-Alive", keep_alive);
  // The empty line ends the head; the body follows it directly.
  out.append("\r\n");
}

}  // namespace zeph::emulator
