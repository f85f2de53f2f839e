// The answer envelope, the mapping of refused answers to status codes, and the text helpers
// of the remote store's requests.
#include <gtest/gtest.h>

#include <string>

#include "service/remote/error_message_table.h"
#include "service/remote/json_response.h"
#include "service/remote/privilege_text.h"
#include "service/remote/remote_call.h"
#include "string_table.h"

namespace zeph {
namespace {

TEST(JsonResponse, ParsesEnvelopes) {
  const struct {
    const char* body;
    Status status;
    bool result;
    const char* errmsg;
    std::int32_t state;
  } cases[] = {
      {"{\"result\":1,\"id\":\"5\"}", kOk, true, "", 0},
      {"[1]", kInvalidArg, false, "", 0},                                  // not an object
      {"not json", kInvalidArg, false, "", 0},
      {"", kInvalidArg, false, "", 0},
      {"{\"id\":\"5\"}", kInvalidArg, false, "", 0},                       // no result
      {"{\"result\":\"1\"}", kInvalidArg, false, "", 0},                   // result as text
      {"{\"result\":2}", kInvalidArg, false, "", 0},                       // out of range
      {"{\"result\":0,\"errmsg\":\"x\",\"state\":2006}", kInvalidArg, false, "x", 2006},
      {"{\"result\":0,\"state\":\"3016\"}", kInvalidArg, false, "", 3016},  // state as text
      {"{\"result\":0,\"state\":-3}", kInvalidArg, false, "", -3},
      {"{\"result\":0,\"state\":\"-3\"}", kInvalidArg, false, "", -3},
      {"{\"result\":0,\"errmsg\":5,\"state\":true}", kInvalidArg, false, "", 0},  // wrong types
      {"{\"result\":0,\"errmsg\":\"\\u540d\"}", kInvalidArg, false, "\xE5\x90\x8D", 0},
  };
  for (const auto& c : cases) {
    // A fresh JsonResponse per row, so no field set by an earlier body leaks into the next
    // expectation.
    JsonResponse r;
    EXPECT_EQ(r.Parse(c.body), c.status) << c.body;
    EXPECT_EQ(r.result, c.result) << c.body;
    EXPECT_EQ(r.errmsg, c.errmsg) << c.body;
    EXPECT_EQ(r.state, c.state) << c.body;
  }
}

// After an accepted parse the whole object stays reachable through r.object, so callers read extra
// fields such as "id" with json::TextField.
TEST(JsonResponse, AcceptedAnswerExposesItsFields) {
  JsonResponse r;
  ASSERT_EQ(r.Parse("{\"result\":1,\"id\":\"42\"}"), kOk);
  ASSERT_NE(r.object, nullptr);
  const std::string* id = json::TextField(*r.object, "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, "42");
}

// States 3009, 3017, 2013, 2006 and 0 get fixed codes and copy the service text into the message.
// Any other positive state lands in the low 16 bits under 0x8007: 3016 is 0xBC8 and gives
// 0x80070BC8, and 54671 is 0xD58F. A negative state is returned as the status itself, so -3 reads
// as 0xFFFFFFFD, and the message is left alone.
TEST(RefusedStateMapping, StatusAndMessage) {
  const struct {
    std::int32_t state;
    std::uint32_t status;
    bool keepsMessage;
  } cases[] = {
      {3009, 0x80070050u, true}, {3017, 0x80070050u, true}, {2013, 0x80070050u, true},
      {2006, 0x80070050u, true}, {0, 0x804F0000u, true},    {3016, 0x80070BC8u, false},
      {2005, 0x800707D5u, false}, {54671, 0x8007D58Fu, false}, {-3, 0xFFFFFFFDu, false},
      {-1, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    // The sentinel shows whether MapRefusedState wrote the message at all.
    std::string message = "untouched";
    Status s = MapRefusedState(c.state, "from service", &message);
    EXPECT_EQ(static_cast<std::uint32_t>(s), c.status) << c.state;
    EXPECT_EQ(message, c.keepsMessage ? "from service" : "untouched") << c.state;
  }
}

// The text state "3016" goes through JsonResponse, then the mapping, then the message table. The
// language is set first because ErrorMessageText depends on it, and a null message pointer is
// accepted.
TEST(RefusedStateMapping, StateTextReachesTheMessageTable) {
  SetLanguage(Language::English);
  JsonResponse r;
  r.Parse("{\"result\":0,\"state\":\"3016\"}");
  EXPECT_EQ(ErrorMessageText(MapRefusedState(r.state, r.errmsg, nullptr)), "File is not found");
  r.Parse("{\"result\":0,\"state\":-3}");
  EXPECT_EQ(ErrorMessageText(MapRefusedState(r.state, r.errmsg, nullptr)),
            "Move to the same directory");
}

// Each byte that is not an ASCII letter or digit becomes %XX in upper-case hex, even '.', '-', '_'
// and '~'.
TEST(PercentEncodeName, OnlyLettersAndDigitsStay) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"Report2024", "Report2024"},
      {"x.y-z_~", "x%2Ey%2Dz%5F%7E"},
      {"a&b=c%d+e", "a%26b%3Dc%25d%2Be"},
      {"\xE5\x90\x8D", "%E5%90%8D"},  // UTF-8 bytes, upper-case hex
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncodeName(c.in), c.out) << c.in;
}

// Only '&', '+' and '%' are escaped. '=', the space, the tab and non-ASCII bytes pass through
// unchanged.
TEST(EscapeFormValue, OnlyFormDelimitersAreEscaped) {
  EXPECT_EQ(EscapeFormValue("a&b=c+d 100%\t\xE5\x90\x8D"), "a%26b=c%2Bd 100%25\t\xE5\x90\x8D");
  EXPECT_EQ(EscapeFormValue("plain text=1"), "plain text=1");
}

TEST(FormatPlaceholders, FillsInOrderAndKeepsTheRest) {
  EXPECT_EQ(FormatPlaceholders("/file/listrandom/%1%/%2%/%3%/%4%/%5%", {"7", "LOGO", "", "0", "31"}),
            "/file/listrandom/7/LOGO//0/31");
  EXPECT_EQ(FormatPlaceholders("a=%2%&b=%1%", {"x", "y"}), "a=y&b=x");
  // "%%" collapses to one '%', so "bytes%%3D%1%" with "0" gives "bytes%3D0".
  EXPECT_EQ(FormatPlaceholders("bytes%%3D%1%", {"0"}), "bytes%3D0");
  // %10% is the tenth value, not %1% followed by "0".
  EXPECT_EQ(FormatPlaceholders("%1%,%10%", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}),
            "1,ten");
  // Values are inserted as they are, never re-read as placeholders.
  EXPECT_EQ(FormatPlaceholders("%1%%2%", {"%2%", "b"}), "%2%b");
  // An index past the value count, a lone '%' and "%x" are all copied literally.
  EXPECT_EQ(FormatPlaceholders("%3% % %x", {"a"}), "%3% % %x");
}

// Defined kinds return their own name. Gaps in the numbering and out-of-range values such as -1
// return "INVALID".
TEST(HttpRequestTypeNames, NamedAndUnnamedKinds) {
  EXPECT_STREQ(HttpRequestTypeName(HttpRequestType::hrtListSubItems), "hrtListSubItems");
  EXPECT_STREQ(HttpRequestTypeName(HttpRequestType::hrtTransferLog), "hrtTransferLog");
  EXPECT_STREQ(HttpRequestTypeName(HttpRequestType::hrtWriteChunk), "hrtWriteChunk");
  for (int kind : {9, 21, 25, 30, 37, -1}) {
    EXPECT_STREQ(HttpRequestTypeName(static_cast<HttpRequestType>(kind)), "INVALID") << kind;
  }
}

TEST(PrivilegeText, MasksToMessages) {
  const struct {
    std::int32_t mask;
    unsigned id;
  } cases[] = {
      {0xFFFF, 563}, {0xFBFB, 563}, {2272, 562},  // 0x8E0
      {0x8C0, 560},  {0x8A0, 561},  {0x800, 2376}, {0, 2376}, {0x7FFF, 562},
  };
  // The table pins each mask to a message id. 2272 is 0x8E0, the value passed to PrivilegeText
  // below, which needs the language set.
  for (const auto& c : cases) EXPECT_EQ(PrivilegeMessageId(c.mask), c.id) << std::hex << c.mask;
  SetLanguage(Language::English);
  EXPECT_EQ(PrivilegeText(2272), "Upload/Download");
}

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

// Only string values of "linkpwd" and "pwd" become "***". An escaped quote inside a value is
// swallowed with it, and spaces around the colon are allowed. A numeric "password" value, and the
// word password used as a value, stay. An unterminated value is masked to the end of the body.
TEST(JsonResponseLog, PasswordValuesAreMasked) {
  const struct { const char* body; const char* logged; } cases[] = {
      {R"({"result":1,"linkpwd":"s3cr\"et","url":"x"})", R"({"result":1,"linkpwd":"***","url":"x"})"},
      {R"({"name" : "a", "pwd" : "b"})", R"({"name" : "a", "pwd" : "***"})"},
      {R"({"password":12,"x":"password"})", R"({"password":12,"x":"password"})"},
      {R"({"linkpwd":"unterminated)", R"({"linkpwd":"***)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonResponse::MaskForLog(c.body), c.logged) << c.body;
}

}  // namespace
}  // namespace zeph
