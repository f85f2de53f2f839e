// libFuzzer target for the JSON reader and the typed field helpers.
//
// For every input: parse it, unescape it for the log, and when the parse
// succeeds walk the whole tree calling the field helpers, then write the tree
// back as JSON and check that reading it again gives the same tree.
#include <any>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/json/json_fields.h"
#include "service/json/json_reader.h"

namespace {

using zeph::json::Array;
using zeph::json::Object;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_json: check failed: %s\n", what);
    std::abort();
  }
}

// Serialises the value model back to JSON text: an empty any becomes null, and every other case is
// one of the six types the reader is expected to produce.
void Write(const std::any& value, std::string& out) {
  if (!value.has_value()) {
    out += "null";
  } else if (const auto* u = std::any_cast<std::uint64_t>(&value)) {
    out += std::to_string(*u);
  } else if (const auto* f = std::any_cast<float>(&value)) {
    char buffer[48];
    // Nine significant digits are enough for any float to read back to the same bits, which the
    // bitwise comparison in Same needs.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(*f));
    out += buffer;
    if (std::strpbrk(buffer, ".eE") == nullptr) out += "e0";  // keep it a float
  } else if (const auto* b = std::any_cast<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (const auto* s = std::any_cast<std::string>(&value)) {
    // Only the quote and the backslash are escaped; every other byte is copied as it is.
    out += '"';
    for (char c : *s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;  // raw control characters and high bytes are valid inside strings
    }
    out += '"';
  } else if (const auto* object = std::any_cast<Object>(&value)) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : *object) {
      if (!first) out += ',';
      first = false;
      // Keys go through the string branch, so they get the same quoting as string values.
      Write(std::any(key), out);
      out += ':';
      Write(member, out);
    }
    out += '}';
  } else if (const auto* array = std::any_cast<Array>(&value)) {
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += ',';
      first = false;
      Write(element, out);
    }
    out += ']';
  } else {
    Check(false, "reader produced a type outside the value model");
  }
}

// Deep equality in which the two sides must hold the same stored type, so a float never equals a
// uint64 holding the same number.
bool Same(const std::any& a, const std::any& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  if (a.type() != b.type()) return false;
  if (const auto* u = std::any_cast<std::uint64_t>(&a)) return *u == *std::any_cast<std::uint64_t>(&b);
  if (const auto* f = std::any_cast<float>(&a)) {
    // Floats are compared bit for bit, so 0.0 and -0.0 differ, and a NaN equals another NaN only
    // when their bits match.
    return std::memcmp(f, std::any_cast<float>(&b), sizeof(float)) == 0;
  }
  if (const auto* x = std::any_cast<bool>(&a)) return *x == *std::any_cast<bool>(&b);
  if (const auto* s = std::any_cast<std::string>(&a)) return *s == *std::any_cast<std::string>(&b);
  if (const auto* o = std::any_cast<Object>(&a)) {
    const auto& p = *std::any_cast<Object>(&b);
    if (o->size() != p.size()) return false;
    // Members are compared pairwise in iteration order, so both the keys and their order must
    // match.
    for (auto i = o->begin(), j = p.begin(); i != o->end(); ++i, ++j) {
      if (i->first != j->first || !Same(i->second, j->second)) return false;
    }
    return true;
  }
  if (const auto* l = std::any_cast<Array>(&a)) {
    const auto& m = *std::any_cast<Array>(&b);
    if (l->size() != m.size()) return false;
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (!Same((*l)[i], m[i])) return false;
    }
    return true;
  }
  return false;
}

// Calls every helper on every field; the results only have to be consistent.
void Walk(const std::any& value, std::uint64_t& sink) {
  // Every string is fed to both decimal converters; the sum only keeps the results in use.
  if (const auto* s = std::any_cast<std::string>(&value)) {
    sink += zeph::json::DecimalToU64(*s) + zeph::json::DecimalToU32(*s);
  } else if (const auto* object = std::any_cast<Object>(&value)) {
    for (const auto& [key, member] : *object) {
      // TextField must agree with a plain string lookup of the same key.
      const bool is_text = zeph::json::TextField(*object, key) != nullptr;
      Check(is_text == (zeph::json::Field<std::string>(*object, key) != nullptr), "TextField");
      // A lookup as a signed 64-bit integer must always fail, because integers are stored only as
      // uint64.
      Check(zeph::json::Field<std::int64_t>(*object, key) == nullptr, "no signed 64-bit values");
      // NumberField is asked for two widths, which must be present together, and presence means
      // the member is text or a uint64. Floats and bools therefore give no number.
      const auto n32 = zeph::json::NumberField<std::int32_t>(*object, key);
      const auto n64 = zeph::json::NumberField<std::uint64_t>(*object, key);
      Check(n32.has_value() == n64.has_value(), "NumberField presence");
      Check(n64.has_value() == (is_text || zeph::json::Field<std::uint64_t>(*object, key)),
            "NumberField types");
      // The 32-bit result is added through uint32 so that a negative value wraps instead of being
      // added with its sign.
      if (n64) sink += *n64 + static_cast<std::uint32_t>(*n32);
      Walk(member, sink);
    }
  } else if (const auto* array = std::any_cast<Array>(&value)) {
    // Counts the object elements so that ObjectsIn can be checked to return exactly those
    // elements.
    std::size_t objects = 0;
    for (const auto& element : *array) {
      if (element.type() == typeid(Object)) ++objects;
      Walk(element, sink);
    }
    Check(zeph::json::ObjectsIn(*array).size() == objects, "ObjectsIn");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  // The reader takes a begin and end pointer pair; an empty any marks a failed parse.
  const std::any root = zeph::json::parse(first, first + size);

  // An embedded NUL ends the C string early, so UnescapeForLog sees only the bytes before it.
  const std::string text(first, size);  // NUL-terminated copy
  (void)zeph::json::UnescapeForLog(text.c_str());

  if (!root.has_value()) return 0;
  std::uint64_t sink = 0;
  (void)zeph::json::RootObject(root);
  Walk(root, sink);

  // A tree that was read, written and read again must be equal to the first reading, per Same.
  std::string written;
  Write(root, written);
  const std::any again = zeph::json::parse(written.data(), written.data() + written.size());
  Check(Same(root, again), "written tree reads back the same");
  return 0;
}
