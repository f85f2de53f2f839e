// Parser of application/x-www-form-urlencoded bodies and of query-like texts.
//
// The client percent-encodes file and folder names but inserts other texts raw, so
// the parser is lenient where the sender is: "+" stays "+", and a "%" that is not
// followed by two hexadecimal digits is kept literally. Keys are decoded the same way
// ("over%5Fride" is the key "over_ride"). The first occurrence of a key wins.
// Pure functions, no shared state: safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::emulator {

using Form = std::map<std::string, std::string, std::less<>>;

struct FormLimits {
  std::size_t max_fields = 256;
  std::size_t max_input = 1 << 20;
};

// Decodes %XX escapes; keeps other bytes (including a stray "%") unchanged.
std::string percent_decode(std::string_view text);

// Parses "k=v&k2=v2". A piece without "=" is a key with an empty value; empty pieces
// are skipped. Returns nothing when the input or the field count exceeds the limits.
std::optional<Form> parse_form(std::string_view body, const FormLimits& limits = {});

// The value of key, or nullptr.
const std::string* form_value(const Form& form, std::string_view key);

}  // namespace zeph::emulator
