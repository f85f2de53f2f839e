/*
 * Parses the decimal numbers and "bytes=S-E" texts declared in range_parser.h.
 */
#include "range_parser.h"

namespace zeph::emulator {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // With 19 digits the largest value is 9999999999999999999, which is below 2^64, so v * 10 +
  // digit cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::optional<ByteRange> parse_byte_range(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  constexpr std::string_view prefix = "bytes=";
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return std::nullopt;
  }
  text.remove_prefix(prefix.size());
  // The split is at the first dash. "bytes=5-" leaves END empty and "bytes=1-2-3" leaves "2-3",
  // and parse_u64 refuses both.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_u64(text.substr(0, dash));
  auto end = parse_u64(text.substr(dash + 1));
  // START equal to END is accepted; "bytes=7-7" yields {7, 7}.
  if (!start || !end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

}  // namespace zeph::emulator
