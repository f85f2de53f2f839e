// The compiled string data, generated at build time from en.txt and zh.txt.
// Internal to zeph_strings: use string_table.h.
#pragma once

#include <cstddef>

namespace zeph::string_data {

struct StringEntry {
  unsigned id;
  const char* text;  // UTF-8, may contain NUL-free control characters such as '\n'
  std::size_t size;
};

// Sorted by id, no repeats.
extern const StringEntry kEnglish[];
extern const std::size_t kEnglishCount;
extern const StringEntry kChinese[];
extern const std::size_t kChineseCount;

}  // namespace zeph::string_data
