#include <gtest/gtest.h>

#include "cookie_parser.h"
#include "form_parser.h"
#include "range_parser.h"

namespace zeph::emulator {
namespace {

TEST(FormParser, DecodesKeysAndValuesLeniently) {
  auto f = parse_form("dirid=5&filename=a%20b%2Fc&over%5Fride=1&content=100%&pwd=a+b&flag&&x=1&x=2");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["dirid"], "5");
  EXPECT_EQ((*f)["filename"], "a b/c");
  EXPECT_EQ((*f)["over_ride"], "1");
  EXPECT_EQ((*f)["content"], "100%");  // a stray % stays
  EXPECT_EQ((*f)["pwd"], "a+b");       // + is not a space here
  EXPECT_EQ((*f)["flag"], "");
  EXPECT_EQ((*f)["x"], "1");  // first wins
}

TEST(FormParser, RefusesTooManyFields) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += "k" + std::to_string(i) + "=v&";
  EXPECT_FALSE(parse_form(body));
  EXPECT_TRUE(parse_form(""));
}

TEST(CookieParser, ReadsBothForms) {
  auto c = parse_cookies("AUTH_PRO=abc;PHPSESSID=def");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["AUTH_PRO"], "abc");
  EXPECT_EQ((*c)["PHPSESSID"], "def");
  c = parse_cookies(" a=1 ;  b = 2 ; junk; =x; a=3");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["a"], "1");
  EXPECT_EQ((*c)["b"], "2");
  EXPECT_EQ(c->count(""), 0u);
  EXPECT_FALSE(parse_cookies(std::string(9000, 'x')));
}

TEST(RangeParser, TableOfCases) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t start, end;
  } cases[] = {
      {"bytes=0-4095", true, 0, 4095},     {"Bytes=10-10", true, 10, 10},
      {" bytes=1-2 ", true, 1, 2},         {"bytes=5-4", false, 0, 0},
      {"bytes=-5", false, 0, 0},           {"bytes=5-", false, 0, 0},
      {"bytes=1-2-3", false, 0, 0},        {"bytes=99999999999999999999-1", false, 0, 0},
      {"items=1-2", false, 0, 0},          {"bytes=+1-2", false, 0, 0},
      {"bytes=0-9223372036854775807", true, 0, 9223372036854775807ull},
  };
  for (const auto& c : cases) {
    auto r = parse_byte_range(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(r->start, c.start) << c.text;
      EXPECT_EQ(r->end, c.end) << c.text;
    }
  }
}

}  // namespace
}  // namespace zeph::emulator
