// Typed field access over a parsed answer (json_reader.h).
//
// One convention for every answer handler:
//  - the root must be an object (RootObject), else the answer is invalid;
//  - a field is present as type T only when its key exists and the held type
//    is exactly T; a field of another type counts as absent;
//  - identifiers, sizes and times come as texts of decimal digits and are read
//    with DecimalToU64 / DecimalToU32;
//  - a number that may come as text or as a number is read with NumberField;
//  - list records are the object elements of an array (ObjectsIn); other
//    elements are skipped.
//
// Returned pointers point into the tree and live as long as it does. All
// functions are pure and never throw.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/json/json_reader.h"

namespace zeph::json {

// The root's object, or nullptr when the root holds anything else.
const Object* RootObject(const std::any& root);

// The field `key` when it holds exactly a T, else nullptr.
template <class T>
const T* Field(const Object& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : std::any_cast<T>(&it->second);
}

// The field `key` as UTF-8 text, or nullptr when absent or not a string.
const std::string* TextField(const Object& object, std::string_view key);

// Decimal conversion of a text: optional leading white space (space, tab, CR,
// LF, VT, FF), an optional '+' or '-', then decimal digits up to the first
// non-digit. No digits gives 0. A '-' negates modulo 2^64 (2^32), so "-5"
// gives the bit pattern of -5 in the signed type of the same width. A
// magnitude too large for the width gives the maximum (all bits set).
std::uint64_t DecimalToU64(std::string_view text);
std::uint32_t DecimalToU32(std::string_view text);

// A numeric field that may come as text or as a number. Tried in this order:
// text (DecimalToU32 when T is at most 32 bits wide, else DecimalToU64),
// std::int64_t, std::uint64_t; the value is then narrowed to T (keeping the
// low bits). nullopt when the field is absent or of another type.
template <class T>
std::optional<T> NumberField(const Object& object, std::string_view key) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "integral field types only");
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  const std::any& value = it->second;
  if (const auto* text = std::any_cast<std::string>(&value)) {
    if constexpr (sizeof(T) <= 4) {
      return static_cast<T>(DecimalToU32(*text));
    } else {
      return static_cast<T>(DecimalToU64(*text));
    }
  }
  if (const auto* number = std::any_cast<std::int64_t>(&value)) return static_cast<T>(*number);
  if (const auto* number = std::any_cast<std::uint64_t>(&value)) return static_cast<T>(*number);
  return std::nullopt;
}

// The elements of `list` that are objects, in list order.
std::vector<const Object*> ObjectsIn(const Array& list);

}  // namespace zeph::json
