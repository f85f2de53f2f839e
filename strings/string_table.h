// The string table: every user-visible text by numeric id, in English (LANGID 1033) and
// Simplified Chinese (LANGID 2052). Texts are UTF-8 and may hold printf placeholders, which
// are the same, in the same order, in both languages.
//
// Threads: every function may be called from any thread. The language is one process-wide
// value; the returned references stay valid for the life of the process.
#pragma once

#include <string>
#include <vector>

namespace zeph {

enum class Language { English = 1, Chinese = 2 };

constexpr unsigned kLangIdEnglish = 1033;
constexpr unsigned kLangIdChinese = 2052;

// 1033 for English, 2052 for Chinese.
unsigned LangIdFromLanguage(Language language);
// 2052 is Chinese; every other LANGID is English.
Language LanguageFromLangId(unsigned langId);

// The process-wide interface language; English until set.
void SetLanguage(Language language);
Language CurrentLanguage();

// The text of `id` in the current language. An unknown id gives the empty text; an id with
// no Chinese text gives the English one.
const std::string& LoadString(unsigned id);
const std::string& LoadString(unsigned id, Language language);

// Every id that has a text of its own in `language`, ascending. For checks of the data.
std::vector<unsigned> StringIds(Language language);

}  // namespace zeph
