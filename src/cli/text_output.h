// Small helpers for what the command line prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeph::cli {

// `text` as a JSON string literal, quotes included (UTF-8 kept, control
// characters escaped).
std::string JsonQuote(std::string_view text);

// A time in 100-ns units since 1601 as local "YYYY-MM-DD HH:MM"; "" for 0.
std::string FileTimeText(std::int64_t fileTime);

}  // namespace zeph::cli
