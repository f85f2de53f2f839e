// Parser of the Cookie request header ("AUTH_PRO=x;PHPSESSID=y" or "a=b; c=d").
// Names are matched exactly; spaces around pieces are trimmed; the first occurrence of
// a name wins; values are taken verbatim (no decoding). Pure functions, thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::emulator {

using Cookies = std::map<std::string, std::string, std::less<>>;

// Returns nothing when the header holds more than max_cookies pieces or is longer
// than max_input bytes.
std::optional<Cookies> parse_cookies(std::string_view header, std::size_t max_cookies = 64,
                                     std::size_t max_input = 8192);

}  // namespace zeph::emulator
