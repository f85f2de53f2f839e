// libFuzzer target for the emulator's Cookie header parser.
//
// For every input: parse it and, when it is accepted, check the shape of every
// cookie (a name without ";", "=" or surrounding blanks, a value without ";" or
// surrounding blanks), then write the cookies back as "n=v; n2=v2" and check that
// parsing that gives the same cookies. A parse under small limits must either agree
// with the default parse or be refused because the header is too long or has too
// many non-blank pieces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cookie_parser.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_emulator_cookie: check failed: %s\n", what);
    std::abort();
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Trimmed(std::string_view s) { return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMaxCookies = 64;
  const auto cookies = zeph::emulator::parse_cookies(input, kMaxCookies, 8192);

  std::size_t pieces = 0;
  for (std::size_t pos = 0; pos < input.size();) {
    std::size_t semi = input.find(';', pos);
    if (semi == std::string_view::npos) semi = input.size();
    if (input.substr(pos, semi - pos).find_first_not_of(" \t") != std::string_view::npos) {
      ++pieces;
    }
    pos = semi + 1;
  }
  constexpr std::size_t kFew = 4, kShort = 64;
  const auto small = zeph::emulator::parse_cookies(input, kFew, kShort);
  Check(small.has_value() != (input.size() > kShort || pieces > kFew),
        "small limits refuse exactly the oversized headers");
  Check(cookies.has_value() == (input.size() <= 8192 && pieces <= kMaxCookies), "default limits");
  if (small) Check(cookies && *small == *cookies, "limits do not change accepted cookies");

  if (!cookies) return 0;
  Check(cookies->size() <= kMaxCookies, "cookie limit");

  std::string header;
  for (const auto& [name, value] : *cookies) {
    Check(!name.empty(), "name not empty");
    Check(name.find_first_of(";=") == std::string::npos, "name without ';' or '='");
    Check(value.find(';') == std::string::npos, "value without ';'");
    Check(Trimmed(name) && Trimmed(value), "name and value trimmed");
    Check(input.find(name) != std::string_view::npos, "name taken from the input");
    Check(input.find(value) != std::string_view::npos, "value taken verbatim");
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  const auto again = zeph::emulator::parse_cookies(header, kMaxCookies, header.size());
  Check(again.has_value() && *again == *cookies, "the written header parses to the same cookies");
  return 0;
}
