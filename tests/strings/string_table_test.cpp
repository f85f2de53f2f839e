/*
 * Tests the string table: fixed texts in both languages, the process-wide current language that
 * the one-argument LoadString follows, empty text for unknown ids, the mapping to and from LANGID
 * numbers, and that the English and Chinese data files hold the same ids with matching
 * placeholders. A small placeholder parser, local to this file, does the last check and has its
 * own test. The fixture resets the language after every test because SetLanguage changes state
 * shared by all tests in the process.
 */
#include "string_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace zeph {
namespace {

// Restores the process language after each test.
class StringTableTest : public ::testing::Test {
 protected:
  // CurrentLanguageSelectsTheTable starts by expecting English, so a test that failed midway with
  // Chinese selected would otherwise break the tests after it.
  void TearDown() override { SetLanguage(Language::English); }
};

TEST_F(StringTableTest, KnownTextsInBothLanguages) {
  struct Case {
    unsigned id;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {164, "ZEPH400", "ZEPH400"},
      {155, "My Disk", "我的网盘"},
      {2375, "Unknown error type", "未知错误类型"},
      {140, "Update failed: error code(0x%08X)", "更新失败：错误代码(0x%08X)"},
      // Escapes of the data files: newlines, tabs, a backslash, blanks at both ends.
      {142, "Found new version: %s\nInformation: %s\n\nClick OK to start update", nullptr},
      {298, "Repeated download mission, \nFrom:\t%s\nTo:\t%s", nullptr},
      {237, "The name can't contain:\n\\ / : * ? \"\" > < |", nullptr},
      {600, "  Used Space:%s ", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadString(c.id, Language::English), c.english) << c.id;
    // A null Chinese entry means the case is checked in English only.
    if (c.chinese) {
      EXPECT_EQ(LoadString(c.id, Language::Chinese), c.chinese) << c.id;
    }
  }
}

TEST_F(StringTableTest, CurrentLanguageSelectsTheTable) {
  EXPECT_EQ(CurrentLanguage(), Language::English);
  // The one-argument LoadString reads CurrentLanguage, so the same id 148 yields a different text
  // after each SetLanguage.
  EXPECT_EQ(LoadString(148), "My Cloud");
  SetLanguage(Language::Chinese);
  EXPECT_EQ(CurrentLanguage(), Language::Chinese);
  EXPECT_EQ(LoadString(148), "我的云盘");
  SetLanguage(Language::English);
  EXPECT_EQ(LoadString(148), "My Cloud");
}

TEST_F(StringTableTest, UnknownIdIsEmptyInBothLanguages) {
  // 0 and 1 lie below the known ids and 99999 far above them; 2007 and 2013 lie between known ids
  // such as 600 and 2375, so an id inside the numbered range also gives empty text rather than a
  // neighbour's.
  for (unsigned id : {0u, 1u, 2007u, 2013u, 99999u}) {
    EXPECT_EQ(LoadString(id, Language::English), "") << id;
    EXPECT_EQ(LoadString(id, Language::Chinese), "") << id;
  }
}

TEST_F(StringTableTest, LangIdMapping) {
  EXPECT_EQ(LangIdFromLanguage(Language::English), 1033u);
  EXPECT_EQ(LangIdFromLanguage(Language::Chinese), 2052u);
  EXPECT_EQ(LanguageFromLangId(2052), Language::Chinese);
  EXPECT_EQ(LanguageFromLangId(1033), Language::English);
  // Every LANGID other than 2052 falls back to English; 1028 stands for that default case.
  EXPECT_EQ(LanguageFromLangId(1028), Language::English);  // any other LANGID
}

// The printf conversions ("%s", "%5.2f", "%08X", "%%") and numbered placeholders ("%1%") of a
// text, in order.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    // Digits are taken as a numbered placeholder only when a '%' closes them. For "%5.2f" the
    // digit run stops at '.', so the code falls through and the loop below reads "5.2" as width
    // and precision, giving "%5.2f".
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      std::size_t k = j;
      while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
      if (k < text.size() && text[k] == '%') {  // %N%
        out.push_back(text.substr(i, k + 1 - i));
        i = k;
        continue;
      }
    }
    while (j < text.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
    // The skip loop ran off the end, so no conversion letter follows; the tail is still recorded,
    // marked, so both languages must agree on it. For "100%" the result is "%<unterminated>".
    if (j == text.size()) {
      out.push_back(text.substr(i) + "<unterminated>");
      break;
    }
    // The character after the flags, width and length run is the conversion. For "%%" the run is
    // empty and j is the second '%', so "%%" is pushed and i jumps to it, which keeps that second
    // '%' from starting another placeholder.
    out.push_back(text.substr(i, j + 1 - i));
    i = j;
  }
  return out;
}

TEST_F(StringTableTest, EveryIdHasBothLanguagesWithTheSamePlaceholders) {
  // Vector equality needs both languages to list the same ids in the same order.
  const std::vector<unsigned> en = StringIds(Language::English);
  const std::vector<unsigned> zh = StringIds(Language::Chinese);
  EXPECT_EQ(en, zh) << "the two data files must hold the same ids";
  ASSERT_FALSE(en.empty());

  for (unsigned id : en) {
    const std::string& e = LoadString(id, Language::English);
    const std::string& c = LoadString(id, Language::Chinese);
    EXPECT_FALSE(e.empty()) << "empty English text " << id;
    EXPECT_FALSE(c.empty()) << "empty Chinese text " << id;
    // Placeholders must agree in kind and order, since printf-style formatting takes its arguments
    // by position.
    EXPECT_EQ(Placeholders(e), Placeholders(c)) << "id " << id << "\n  en: " << e << "\n  zh: " << c;
    // Only the last character is checked, so every placeholder must end in a known conversion
    // letter or '%'; an "<unterminated>" entry ends in '>' and fails here.
    for (const auto& p : Placeholders(e))
      EXPECT_NE(std::string_view("sdiuxXcfgeEGpn%").find(p.back()), std::string_view::npos) << "id " << id << ": odd placeholder " << p;
  }
}

TEST(StringPlaceholders, ParserFindsConversionsInOrder) {
  // Covers each path of the parser: a bare conversion, width with precision, flags with width, the
  // literal "%%", a numbered placeholder, and text with none.
  EXPECT_EQ(Placeholders("a %s b %5.2f c %08X d %% e %1% f %d"),
            (std::vector<std::string>{"%s", "%5.2f", "%08X", "%%", "%1%", "%d"}));
  EXPECT_EQ(Placeholders("no placeholders"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zeph
