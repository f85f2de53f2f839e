/*
 * Turns text into JSON string literals and 100-ns file times since 1601 into local "YYYY-MM-DD
 * HH:MM" text for command output.
 */
#include "cli/text_output.h"

#include <cstdio>
#include <ctime>

namespace zeph::cli {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string FileTimeText(std::int64_t fileTime) {
  // Zero or a negative time gives an empty text, which prints as an empty cell.
  if (fileTime <= 0) return "";
  constexpr std::int64_t kUnitsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // Whole seconds since 1601, minus the offset, give Unix seconds; the part below a second is
  // dropped. A fileTime of 11,644,473,600 × 10^7 gives 0, the Unix epoch.
  std::time_t t = static_cast<std::time_t>(fileTime / kUnitsPerSecond - kSecondsFrom1601To1970);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace zeph::cli
