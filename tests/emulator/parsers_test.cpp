/*
 * Checks the emulator's text parsers by feeding literal inputs and comparing the parsed fields, or
 * the refusal, with the expected outcome. The form and cookie parsers and the byte-range parser
 * return a value that tests as false on refusal. `parse_request_head` instead fills a
 * `RequestHead`, returns bool and takes a body-length limit. `request_head_length` reports where a
 * complete head ends.
 */
#include <gtest/gtest.h>

#include "cookie_parser.h"
#include "form_parser.h"
#include "range_parser.h"
#include "request_head.h"

namespace zeph::emulator {
namespace {

TEST(FormParser, DecodesKeysAndValuesLeniently) {
  // The input covers percent-decoding in keys and values, a trailing stray %, a literal '+', a key
  // without '=', an empty field from "&&" and a repeated key.
  auto f = parse_form("dirid=5&filename=a%20b%2Fc&over%5Fride=1&content=100%&pwd=a+b&flag&&x=1&x=2");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["dirid"], "5");
  EXPECT_EQ((*f)["filename"], "a b/c");
  EXPECT_EQ((*f)["over_ride"], "1");
  EXPECT_EQ((*f)["content"], "100%");  // a stray % stays
  EXPECT_EQ((*f)["pwd"], "a+b");       // + is not a space here
  EXPECT_EQ((*f)["flag"], "");
  // For a repeated key, the first occurrence is kept: x=1 wins over a later x=2.
  EXPECT_EQ((*f)["x"], "1");  // first wins
}

TEST(FormParser, RefusesTooManyFields) {
  std::string body;
  // A body of 300 fields is refused as a whole, while an empty body is accepted as an empty form.
  for (int i = 0; i < 300; ++i) body += "k" + std::to_string(i) + "=v&";
  EXPECT_FALSE(parse_form(body));
  EXPECT_TRUE(parse_form(""));
}

TEST(CookieParser, ReadsBothForms) {
  auto c = parse_cookies("AUTH_PRO=abc;PHPSESSID=def");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["AUTH_PRO"], "abc");
  EXPECT_EQ((*c)["PHPSESSID"], "def");
  // Blanks around names and values are trimmed, pieces without '=' and empty names are skipped,
  // and the first "a" wins over a=3.
  c = parse_cookies(" a=1 ;  b = 2 ; junk; =x; a=3");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["a"], "1");
  EXPECT_EQ((*c)["b"], "2");
  EXPECT_EQ(c->count(""), 0u);
  // A 9000-character cookie header is refused.
  EXPECT_FALSE(parse_cookies(std::string(9000, 'x')));
}

// Each case gives the input, whether it is accepted, and the inclusive start and end. The unit
// name ignores case and surrounding blanks are allowed, but reversed, open-ended, three-part,
// signed, other-unit and out-of-range inputs are refused. The largest case accepted ends at
// 2^63-1.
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
    // Bounds are compared only when the parse both succeeded and was expected to succeed.
    if (r && c.ok) {
      EXPECT_EQ(r->start, c.start) << c.text;
      EXPECT_EQ(r->end, c.end) << c.text;
    }
  }
}

TEST(RequestHead, ReadsTheUsualRequests) {
  std::string text =
      "POST /idtv1/stream/write/7?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:  32768 \r\n"
      "x-velmorws-idt-chunk-sequence: 3\r\nContent-Type:\r\n\r\nBODY";
  // The head length includes the closing blank line, so it is the text size minus the 4 body
  // bytes. An incomplete head gives 0.
  ASSERT_EQ(request_head_length(text), text.size() - 4);
  RequestHead h;
  // The last-but-one argument caps Content-Length. At 1 MiB, 32768 passes here, while the 1024
  // used below refuses 1025.
  ASSERT_TRUE(parse_request_head(std::string_view(text).substr(0, text.size() - 4), 1 << 20, h));
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/idtv1/stream/write/7?x=1");
  EXPECT_EQ(h.content_length, 32768u);
  // Headers stay in order with their original name case. Values are trimmed ("  32768 " becomes
  // "32768") and may be empty.
  ASSERT_EQ(h.headers.size(), 4u);
  EXPECT_EQ(h.headers[1].first, "Content-Length");
  EXPECT_EQ(h.headers[1].second, "32768");
  EXPECT_EQ(h.headers[3].second, "");

  std::string get = "GET /account/getspace HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(parse_request_head(get, 0, h));
  EXPECT_TRUE(h.headers.empty());
  EXPECT_EQ(h.content_length, 0u);
  EXPECT_EQ(request_head_length("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);  // not all there yet
}

// What the fast path leaves to the general server: each of these must be declined.
TEST(RequestHead, DeclinesWhatItDoesNotServe) {
  // The cases cover other methods, other HTTP versions, a double space, a target not starting with
  // '/', and a control byte in the target. They also cover POST without a length or with a bad,
  // doubled, over-limit or overflowing one, and a length on GET. The rest are encodings, Expect,
  // Connection: Close, multipart, folded lines, malformed header names, control bytes in values
  // and a missing blank line.
  const char* cases[] = {
      "HEAD / HTTP/1.1\r\n\r\n",
      "PUT / HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
      "GET / HTTP/2\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "GET x HTTP/1.1\r\n\r\n",
      "GET /a\x01 HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\n\r\n",                                    // no length
      "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",             // junk length
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n",            // over the limit
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-encoding: gzip\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n",
      "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Type: Multipart/form-data; b=x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\x7f" "b\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
      "GET / HTTP/1.1\r\n",
  };
  for (const char* c : cases) {
    RequestHead h;
    EXPECT_FALSE(parse_request_head(c, 1024, h)) << c;
  }
  RequestHead h;
  // The explicit length of 27 keeps the embedded NUL inside the view; as a plain C string, the
  // text would stop at it.
  EXPECT_FALSE(parse_request_head(std::string_view("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 1024, h));
}

}  // namespace
}  // namespace zeph::emulator
