/*
 * Serves the interface texts from two id-to-text hash maps made from the generated arrays; the
 * one-argument LoadString reads the language from a relaxed atomic. A Chinese lookup falls back to
 * the English table, and an unknown id falls back to a shared empty string. So every returned
 * reference points into a static object that lives as long as the process. StringIds lists only a
 * language's own ids, sorted because the hash map keeps no order.
 */
#include "string_table.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "string_data.h"

namespace zeph {

namespace {

using Table = std::unordered_map<unsigned, std::string>;

Table Build(const string_data::StringEntry* entries, std::size_t count) {
  Table t;
  t.reserve(count);
  // emplace keeps the first text of a repeated id; the generated arrays hold no repeats, so each
  // entry lands.
  for (std::size_t i = 0; i < count; ++i) t.emplace(entries[i].id, std::string(entries[i].text, entries[i].size));
  return t;
}

// Built once on first use (thread-safe static initialisation), never changed afterwards.
const Table& EnglishTable() {
  static const Table t = Build(string_data::kEnglish, string_data::kEnglishCount);
  return t;
}

const Table& ChineseTable() {
  static const Table t = Build(string_data::kChinese, string_data::kChineseCount);
  return t;
}

std::atomic<int> g_language{static_cast<int>(Language::English)};

const std::string& Lookup(const Table& t, unsigned id) {
  static const std::string empty;
  auto it = t.find(id);
  return it == t.end() ? empty : it->second;
}

}  // namespace

unsigned LangIdFromLanguage(Language language) {
  return language == Language::Chinese ? kLangIdChinese : kLangIdEnglish;
}

Language LanguageFromLangId(unsigned langId) {
  return langId == kLangIdChinese ? Language::Chinese : Language::English;
}

void SetLanguage(Language language) {
  // Any value other than Chinese stores English, so g_language only ever holds one of the two enum
  // values that CurrentLanguage casts back.
  g_language.store(language == Language::Chinese ? static_cast<int>(Language::Chinese)
                                                 : static_cast<int>(Language::English),
                   std::memory_order_relaxed);
}

Language CurrentLanguage() { return static_cast<Language>(g_language.load(std::memory_order_relaxed)); }

const std::string& LoadString(unsigned id) { return LoadString(id, CurrentLanguage()); }

const std::string& LoadString(unsigned id, Language language) {
  if (language == Language::Chinese) {
    const Table& zh = ChineseTable();
    auto it = zh.find(id);
    if (it != zh.end()) return it->second;
  }
  return Lookup(EnglishTable(), id);
}

std::vector<unsigned> StringIds(Language language) {
  const Table& t = language == Language::Chinese ? ChineseTable() : EnglishTable();
  std::vector<unsigned> ids;
  ids.reserve(t.size());
  for (const auto& [id, text] : t) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace zeph
