// Builds one JSON object as text, field by field, in insertion order. Texts are
// escaped (quotes, backslash, control characters); bytes >= 0x80 pass unchanged, so
// UTF-8 stays UTF-8. Not thread-safe; one writer per answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeph::emulator {

std::string json_escape(std::string_view text);

class JsonWriter {
 public:
  JsonWriter& text(std::string_view key, std::string_view value);
  JsonWriter& number(std::string_view key, std::int64_t value);
  // Inserts already-formed JSON (an array or object built by the caller).
  JsonWriter& raw(std::string_view key, std::string_view json);
  bool empty() const { return body_.empty(); }
  // The object, "{...}".
  std::string str() const { return "{" + body_ + "}"; }
  // The fields without braces, for merging into an envelope.
  const std::string& fields() const { return body_; }

 private:
  void key(std::string_view k);
  std::string body_;
};

// Joins already-formed JSON values into an array.
class JsonArray {
 public:
  void add(const std::string& json);
  std::string str() const { return "[" + body_ + "]"; }

 private:
  std::string body_;
};

}  // namespace zeph::emulator
