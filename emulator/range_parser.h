// Parser of byte-range headers of the form "bytes=START-END" (both decimal, no sign,
// no spaces inside the numbers, at most 19 digits each). Whether END is inclusive is
// the caller's business: block uploads send an exclusive end, everything else an
// inclusive one. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zeph::emulator {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Parses "bytes=S-E" (the "bytes=" prefix compared without case; surrounding blanks
// allowed). Refuses a missing part, junk, overflow and END < START.
std::optional<ByteRange> parse_byte_range(std::string_view text);

// Parses an unsigned decimal (1-19 digits, nothing else).
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace zeph::emulator
