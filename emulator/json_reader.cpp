/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Parser that moves one cursor
 * through the input. value dispatches on the first non-space character to object, array, string, a
 * literal or number, and containers recurse with depth + 1. parse_json requires the whole text,
 * apart from trailing whitespace, to be a single value. The JsonValue getters look up an object
 * key and return a fallback when the key is absent or holds another type.
 */
#include "json_reader.h"

#include <cctype>
#include <cstdlib>

namespace zeph::emulator {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  bool value(JsonValue& out, int depth) {
    // Nesting deeper than 64 levels fails here instead of deepening the recursion.
    if (depth > 64) return false;
    ws();
    if (i_ >= t_.size()) return false;
    char c = t_[i_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type = JsonValue::Type::String;
      return string(out.string);
    }
    // literal compares bytes only, so "trueish" matches "true" and then fails on the leftover text
    // at the end check or separator check.
    if (literal("true")) { out.type = JsonValue::Type::Bool; out.boolean = true; return true; }
    if (literal("false")) { out.type = JsonValue::Type::Bool; return true; }
    if (literal("null")) { out.type = JsonValue::Type::Null; return true; }
    return number(out);
  }

  bool at_end() {
    ws();
    return i_ == t_.size();
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool literal(std::string_view w) {
    if (t_.substr(i_, w.size()) == w) { i_ += w.size(); return true; }
    return false;
  }
  bool number(JsonValue& out) {
    std::size_t start = i_;
    // The scan takes any run of digits, signs, dots and exponent letters, and strtod must consume
    // all of it: "1-2" stops at "-" and fails.
    while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' ||
                              t_[i_] == '+' || t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E'))
      ++i_;
    if (start == i_) return false;
    std::string s(t_.substr(start, i_ - start));
    char* end = nullptr;
    out.number = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    out.type = JsonValue::Type::Number;
    return true;
  }
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) { out.push_back(static_cast<char>(0xC0 | (cp >> 6))); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
    else { out.push_back(static_cast<char>(0xE0 | (cp >> 12))); out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
  }
  bool string(std::string& out) {
    ++i_;  // opening quote
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return true;
      if (c != '\\') { out.push_back(c); continue; }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (i_ + 4 > t_.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = t_[i_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    // Reaching the end of the input without a closing quote is a failure.
    return false;
  }
  bool array(JsonValue& out, int depth) {
    out.type = JsonValue::Type::Array;
    ++i_;
    ws();
    // An empty array is accepted here only when "]" follows directly, so "[1,]" fails when value
    // meets "]".
    if (i_ < t_.size() && t_[i_] == ']') { ++i_; return true; }
    while (true) {
      JsonValue v;
      if (!value(v, depth + 1)) return false;
      out.array.push_back(std::move(v));
      ws();
      if (i_ >= t_.size()) return false;
      if (t_[i_] == ',') { ++i_; continue; }
      if (t_[i_] == ']') { ++i_; return true; }
      return false;
    }
  }
  bool object(JsonValue& out, int depth) {
    out.type = JsonValue::Type::Object;
    ++i_;
    ws();
    if (i_ < t_.size() && t_[i_] == '}') { ++i_; return true; }
    while (true) {
      ws();
      if (i_ >= t_.size() || t_[i_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      ws();
      if (i_ >= t_.size() || t_[i_] != ':') return false;
      ++i_;
      JsonValue v;
      if (!value(v, depth + 1)) return false;
      // When a key repeats, emplace keeps its first value.
      out.object.emplace(std::move(key), std::move(v));
      ws();
      if (i_ >= t_.size()) return false;
      if (t_[i_] == ',') { ++i_; continue; }
      if (t_[i_] == '}') { ++i_; return true; }
      return false;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

const JsonValue* JsonValue::get(const std::string& key) const {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

std::string JsonValue::str(const std::string& key, const std::string& fallback) const {
  const JsonValue* v = get(key);
  return v && v->type == Type::String ? v->string : fallback;
}

std::int64_t JsonValue::integer(const std::string& key, std::int64_t fallback) const {
  const JsonValue* v = get(key);
  if (!v) return fallback;
  // Numbers are truncated toward zero: 2.9 gives 2 and -2.9 gives -2; true and false give 1 and 0.
  if (v->type == Type::Number) return static_cast<std::int64_t>(v->number);
  if (v->type == Type::Bool) return v->boolean ? 1 : 0;
  return fallback;
}

bool JsonValue::flag(const std::string& key, bool fallback) const {
  const JsonValue* v = get(key);
  if (!v) return fallback;
  if (v->type == Type::Bool) return v->boolean;
  // Any non-zero number counts as true.
  if (v->type == Type::Number) return v->number != 0;
  return fallback;
}

std::optional<JsonValue> parse_json(std::string_view text) {
  // Inputs over 16 MiB (16777216 bytes) are refused before parsing.
  if (text.size() > (16u << 20)) return std::nullopt;
  Parser p(text);
  JsonValue v;
  if (!p.value(v, 0) || !p.at_end()) return std::nullopt;
  return v;
}

}  // namespace zeph::emulator
