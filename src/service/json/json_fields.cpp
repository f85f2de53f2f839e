/*
 * Implements the non-template helpers of the field access convention: root and text lookups,
 * decimal text conversion through one template shared by both widths, and filtering of array
 * elements down to objects.
 */
#include "service/json/json_fields.h"

#include <limits>

namespace zeph::json {
namespace {

// Reading stops at the first non-digit, so "12ab" gives 12. On overflow the maximum is returned at
// once, before the sign is applied, so "-99999999999999999999" also gives the maximum.
template <class U>
U DecimalTo(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr U kMax = std::numeric_limits<U>::max();
  U value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const U digit = static_cast<U>(text[i] - '0');
    if (value > (kMax - digit) / 10) return kMax;  // out of range
    value = static_cast<U>(value * 10 + digit);
  }
  return negative ? static_cast<U>(U{0} - value) : value;
}

}  // namespace

const Object* RootObject(const std::any& root) { return std::any_cast<Object>(&root); }

const std::string* TextField(const Object& object, std::string_view key) {
  return Field<std::string>(object, key);
}

std::uint64_t DecimalToU64(std::string_view text) { return DecimalTo<std::uint64_t>(text); }

std::uint32_t DecimalToU32(std::string_view text) { return DecimalTo<std::uint32_t>(text); }

std::vector<const Object*> ObjectsIn(const Array& list) {
  std::vector<const Object*> objects;
  for (const std::any& element : list) {
    if (const auto* object = std::any_cast<Object>(&element)) objects.push_back(object);
  }
  return objects;
}

}  // namespace zeph::json
