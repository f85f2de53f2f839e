/*
 * Fixes the reader's behaviour through a table of inputs. Each input is either parsed and rendered
 * by Dump into text that names every stored type, or expected to give an empty any on failure.
 * Further tests check the nesting limit, null and reversed input ranges, and UnescapeForLog, a
 * lenient unescaper that never fails. Dump and the table together record the reader's type
 * choices: integers as std::uint64_t, fractions as float, null as an empty any, and object keys in
 * byte order.
 */
#include "service/json/json_reader.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

namespace zeph::json {
namespace {

// Canonical text of a parsed tree that names every held type exactly:
// u:<uint64>, f:<float>, s:"<bytes, non-printables as \xHH>", b:true|false,
// null, {key=value,...} in map order, [value,...]. Any other type gives "?".
std::string Dump(const std::any& value) {
  // An empty any stands for JSON null, both at the root and inside containers.
  if (!value.has_value()) return "null";
  if (const auto* u = std::any_cast<std::uint64_t>(&value)) return "u:" + std::to_string(*u);
  if (const auto* f = std::any_cast<float>(&value)) {
    char buffer[32];
    // Nine significant digits are enough to tell any two floats apart, so a wrong rounding shows
    // up in the text.
    std::snprintf(buffer, sizeof buffer, "f:%.9g", static_cast<double>(*f));
    return buffer;
  }
  if (const auto* b = std::any_cast<bool>(&value)) return *b ? "b:true" : "b:false";
  auto quote = [](const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      // Backslash and quote are escaped too, so a \x sequence in the output can only come from
      // this escaping and never from the string's own bytes.
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
        out.push_back(static_cast<char>(c));
      } else {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
        out += buffer;
      }
    }
    return out + "\"";
  };
  if (const auto* s = std::any_cast<std::string>(&value)) return "s:" + quote(*s);
  if (const auto* object = std::any_cast<Object>(&value)) {
    std::string out = "{";
    for (const auto& [key, member] : *object) {
      // A size above one means something follows the opening bracket, so a comma goes before every
      // entry but the first.
      if (out.size() > 1) out += ",";
      out += quote(key) + "=" + Dump(member);
    }
    return out + "}";
  }
  if (const auto* array = std::any_cast<Array>(&value)) {
    std::string out = "[";
    for (const auto& element : *array) {
      if (out.size() > 1) out += ",";
      out += Dump(element);
    }
    return out + "]";
  }
  // Any other held type, such as int64 or double, yields this marker and so cannot match a valid
  // expected tree.
  return "?";
}

std::any Parse(const std::string& text) { return parse(text.data(), text.data() + text.size()); }

struct Case {
  const char* label;
  std::string input;
  std::optional<std::string> expected;  // nullopt: the parse fails
};

// Lets gtest name a failing parameter by its label instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class JsonParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(JsonParseTable, YieldsExpectedTree) {
  const Case& c = GetParam();
  const std::any result = Parse(c.input);
  if (c.expected) {
    EXPECT_EQ(Dump(result), *c.expected) << c.label;
  } else {
    // A failed parse and a null root both give an empty any, so the failure rows check only that
    // nothing was produced.
    EXPECT_FALSE(result.has_value()) << c.label << " parsed as " << Dump(result);
  }
}

const Case kCases[] = {
    // Objects and arrays.
    {"duplicate key: first wins", R"({"a":1,"a":2})", R"({"a"=u:1})"},
    {"array keeps document order", "[1,2,3]", "[u:1,u:2,u:3]"},
    {"keys in unsigned byte order", R"({"b":1,"a":2,"\u00e9":3,"B":4})",
     R"({"B"=u:4,"a"=u:2,"b"=u:1,"\xC3\xA9"=u:3})"},
    {"empty containers", R"({"o":{},"a":[]})", R"({"a"=[],"o"={}})"},
    {"nested values and literals", R"([{"x":[true,false,null]},"s"])",
     R"([{"x"=[b:true,b:false,null]},s:"s"])"},
    {"null inside an array is kept", "[null]", "[null]"},
    {"white space between every token",
     std::string(" \r\n\t\v\f{ \r\n\"k\" \r\n: \r\n[ 1 , true ] \r\n} \r\n"), R"({"k"=[u:1,b:true]})"},
    {"scalar root", "\"x\"", R"(s:"x")"},
    // Numbers.
    {"integer", "10", "u:10"},
    {"zero", "0", "u:0"},
    {"minus one wraps modulo 2^64", "-1", "u:18446744073709551615"},
    {"minus zero", "-0", "u:0"},
    {"largest uint64", "18446744073709551615", "u:18446744073709551615"},
    {"negative of largest uint64", "-18446744073709551615", "u:1"},
    {"fraction is float", "1.0", "f:1"},
    {"exponent is float", "1e3", "f:1000"},
    {"upper-case exponent with sign", "-2.5E-1", "f:-0.25"},
    {"explicit plus exponent", "1e+2", "f:100"},
    {"largest float", "3.4028235e38", "f:3.40282347e+38"},
    {"float underflow rounds to zero", "1e-50", "f:0"},
    {"negative underflow rounds to minus zero", "-1e-50", "f:-0"},
    {"zero with huge exponent", "0e999999999999999999999", "f:0"},
    // Strings.
    {"\\u00e9 gives two bytes", R"("\u00e9")", R"(s:"\xC3\xA9")"},
    {"\\u4e2d gives three bytes", R"("\u4E2D")", R"(s:"\xE4\xB8\xAD")"},
    {"lone surrogate gives three bytes", R"("\ud83d")", R"(s:"\xED\xA0\xBD")"},
    {"surrogate pair is not combined", R"("\ud83d\ude00")", R"(s:"\xED\xA0\xBD\xED\xB8\x80")"},
    {"\\u0000 gives one NUL byte", R"("a\u0000b")", R"(s:"a\x00b")"},
    {"simple escapes", R"("\"\\\/\b\f\n\r\t")", R"(s:"\x22\x5C/\x08\x0C\x0A\x0D\x09")"},
    {"raw control and high bytes kept", std::string("\"a\x01\t\xFF\0b\"", 8),
     R"(s:"a\x01\x09\xFF\x00b")"},
    // Failures.
    {"empty input", "", std::nullopt},
    {"only white space", " \r\n", std::nullopt},
    {"null root is empty", "null", std::nullopt},
    {"trailing garbage", R"({"a":1} x)", std::nullopt},
    {"second object", R"({"a":1}{"b":2})", std::nullopt},
    {"second scalar", "1 2", std::nullopt},
    {"trailing NUL byte", std::string("1\0", 2), std::nullopt},
    {"trailing comma in array", "[1,2,]", std::nullopt},
    {"trailing comma in object", R"({"a":1,})", std::nullopt},
    {"missing comma", "[1 2]", std::nullopt},
    {"missing colon", R"({"a" 1})", std::nullopt},
    {"missing value", R"({"a":})", std::nullopt},
    {"unquoted key", "{a:1}", std::nullopt},
    {"number key", "{1:2}", std::nullopt},
    {"unclosed array", "[1,2", std::nullopt},
    {"unclosed object", R"({"a":1)", std::nullopt},
    {"stray close", "]", std::nullopt},
    {"leading zero", "01", std::nullopt},
    {"leading zero in array", "[01]", std::nullopt},
    {"dot without digits", "1.", std::nullopt},
    {"leading dot", ".5", std::nullopt},
    {"leading plus", "+1", std::nullopt},
    {"exponent without digits", "1e+", std::nullopt},
    {"lone minus", "-", std::nullopt},
    {"integer beyond 64 bits", "18446744073709551616", std::nullopt},
    {"negative integer beyond 64 bits", "-18446744073709551616", std::nullopt},
    {"float overflow", "1e39", std::nullopt},
    {"huge float", "1e999", std::nullopt},
    {"huge negative float", "-1e999", std::nullopt},
    {"huge exponent digits", "1e99999999999999999999999", std::nullopt},
    {"NaN", "NaN", std::nullopt},
    {"Infinity", "Infinity", std::nullopt},
    {"truncated literal", "tru", std::nullopt},
    {"capitalised literal", "True", std::nullopt},
    {"literal with tail", "[nullx]", std::nullopt},
    {"unterminated string", "\"abc", std::nullopt},
    {"unknown escape", R"("\x")", std::nullopt},
    {"single-quote escape", R"("\'")", std::nullopt},
    {"short \\u escape", R"("\u12")", std::nullopt},
    {"non-hex \\u escape", R"("\u12G4")", std::nullopt},
    {"backslash at end", "\"\\", std::nullopt},
    {"single-quoted string", "'a'", std::nullopt},
};

// Runs YieldsExpectedTree once for every row of kCases.
INSTANTIATE_TEST_SUITE_P(Cases, JsonParseTable, ::testing::ValuesIn(kCases));

TEST(JsonParse, NestingIsBoundedWithoutExhaustingTheStack) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaxDepth nested arrays are accepted and one more level is refused.
  EXPECT_TRUE(Parse(nested(kMaxDepth)).has_value());
  EXPECT_FALSE(Parse(nested(kMaxDepth + 1)).has_value());
  // Far deeper than any stack would allow if the parser simply recursed.
  EXPECT_FALSE(Parse(std::string(1'000'000, '[')).has_value());
  std::string objects;
  // Objects opened after a key count toward the same limit, so nesting through objects is bounded
  // as well as nesting through arrays.
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects).has_value());
}

TEST(JsonParse, ToleratesNullAndReversedRanges) {
  // Null pointers and an end placed before the start both give an empty any.
  EXPECT_FALSE(parse(nullptr, nullptr).has_value());
  const char text[] = "1";
  EXPECT_FALSE(parse(text + 1, text).has_value());
}

struct LogCase {
  const char* label;
  const char* input;
  std::string expected;
};

TEST(UnescapeForLog, Table) {
  const LogCase cases[] = {
      {"plain text is copied", "abc", "abc"},
      {"control escapes", R"(a\nb\rc\td\fe\bf)", "a\nb\rc\td\fe\bf"},
      {"quote and slash", R"(\"x\/)", "\"x/"},
      {"\\u00e9 as UTF-8", R"(\u00e9)", "\xC3\xA9"},
      {"\\u4e2d as UTF-8", R"(\u4e2d!)", "\xE4\xB8\xAD!"},
      {"\\u0041", R"(\u0041)", "A"},
      {"high bytes copied", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"escaped backslash", R"(a\\b)", "a\\b"},
      {"unknown escape drops the character", R"(a\xb)", "a\\b"},
      {"short \\u keeps the digits", R"(\u12)", "\\12"},
      {"non-hex \\u keeps the rest", R"(\u12G4)", "\\12G4"},
      {"backslash as last byte", "ab\\", "ab\\"},
  };
  for (const LogCase& c : cases) EXPECT_EQ(UnescapeForLog(c.input), c.expected) << c.label;
  EXPECT_EQ(UnescapeForLog(nullptr), "");
}

}  // namespace
}  // namespace zeph::json
