// A small JSON reader for the emulator's own inputs (the seed file). Objects keep
// their keys in a sorted map; numbers are held as double and as int64 when integral.
// Depth and size are bounded; malformed input yields nothing (never throws).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::emulator {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  const JsonValue* get(const std::string& key) const;
  std::string str(const std::string& key, const std::string& fallback = {}) const;
  std::int64_t integer(const std::string& key, std::int64_t fallback = 0) const;
  bool flag(const std::string& key, bool fallback = false) const;
};

std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace zeph::emulator
