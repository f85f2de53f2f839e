/*
 * Builds JSON text by appending: JsonWriter's key writes a comma before every field except the
 * first, then the escaped and quoted key and a colon, and each value method appends its value
 * after it.
 */
#include "json_writer.h"

#include <cstdio>

namespace zeph::emulator {

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

void JsonWriter::key(std::string_view k) {
  if (!body_.empty()) body_.push_back(',');
  body_ += '"';
  body_ += json_escape(k);
  body_ += "\":";
}

JsonWriter& JsonWriter::text(std::string_view k, std::string_view value) {
  key(k);
  body_ += '"';
  body_ += json_escape(value);
  body_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(std::string_view k, std::int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  // Appended verbatim, so the caller must pass well-formed JSON.
  body_ += json;
  return *this;
}

void JsonArray::add(const std::string& json) {
  if (!body_.empty()) body_.push_back(',');
  body_ += json;
}

}  // namespace zeph::emulator
