// libFuzzer target for the emulator's byte-range parser.
//
// For every input: compare parse_u64 and parse_byte_range with a plain reference
// reading of the same grammar (std::from_chars on 1-19 ASCII digits), check that an
// accepted range has START <= END, and that "bytes=START-END" written back in
// canonical form parses to the same range.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "range_parser.h"

namespace {

using zeph::emulator::ByteRange;

// Reports the broken property on stderr and aborts, which libFuzzer records as a crash with the
// input that caused it.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_emulator_range: check failed: %s\n", what);
    std::abort();
  }
}

// The reference grammar for one number is 1 to 19 ASCII digits, with leading zeros allowed and no
// sign or blanks; 19 digits cannot overflow, since 9999999999999999999 is below 2^64.
std::optional<std::uint64_t> ReferenceU64(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reference reading of a range: trim spaces and tabs, match "bytes=" in any case, split at the
// first dash, and require two numbers with END >= START. For example " Bytes=0-499 " gives {0,
// 499}, while "bytes=5-3" and "bytes=-5" give nothing.
std::optional<ByteRange> ReferenceRange(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  // A first non-blank exists, so the last one lies at or after it and the kept length is at least
  // 1.
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  constexpr std::string_view kPrefix = "bytes=";
  if (text.size() < kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return std::nullopt;
  }
  text.remove_prefix(kPrefix.size());
  // Only the first dash splits, so a second dash lands in END and fails the digit test.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = ReferenceU64(text.substr(0, dash));
  const auto end = ReferenceU64(text.substr(dash + 1));
  if (!start || !end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

// Equal when both are empty, or when both hold the same start and end.
bool Same(const std::optional<ByteRange>& a, const std::optional<ByteRange>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->start == b->start && a->end == b->end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The raw input also goes to parse_u64, which must accept exactly what ReferenceU64 accepts and
  // yield the same value.
  const auto number = zeph::emulator::parse_u64(input);
  const auto reference_number = ReferenceU64(input);
  Check(number.has_value() == reference_number.has_value() &&
            (!number || *number == *reference_number),
        "parse_u64 agrees with from_chars");

  const auto range = zeph::emulator::parse_byte_range(input);
  Check(Same(range, ReferenceRange(input)), "parse_byte_range agrees with the reference");
  if (!range) return 0;
  Check(range->start <= range->end, "START <= END");

  // The canonical form drops blanks, letter case and leading zeros, so "BYTES=007-9" is rewritten
  // as "bytes=7-9" and must read back as {7, 9}.
  const std::string canonical =
      "bytes=" + std::to_string(range->start) + "-" + std::to_string(range->end);
  Check(Same(zeph::emulator::parse_byte_range(canonical), range), "canonical form reads back");
  return 0;
}
