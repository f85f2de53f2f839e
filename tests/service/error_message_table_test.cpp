#include "service/remote/error_message_table.h"

#include <gtest/gtest.h>

#include "string_table.h"

namespace zeph {
namespace {

TEST(ErrorMessageTable, CodesToMessageIds) {
  const struct { std::uint32_t code; unsigned id; } cases[] = {
      {0xFFFFFFFDu, 2282},  // -3: first row wins over the later 2318
      {0xFFFFFFFCu, 275},   // -4: first row wins over the later 547
      {0xFFFFFFFFu, 2316},  // -1
      {0x80071B59u, 2285},  // create file failed
      {0x80071F43u, 2289},
      {0x800704BCu, 2290},  // 1212: first row wins over 526
      {0x80070BBEu, 2301},  // 3006, last of 3000-3006
      {0x80070BBFu, 494},   // 3007
      {0x800707D1u, 541},   // 2001
      {0x800707D7u, 2007},  // 2007: an id without text
      {0x8007D58Fu, 2294},  // 54671
      {0x800717D5u, 32910}, // 6101
      {0x804F0194u, 2337},  // HTTP 404
      {0x804F01F7u, 2354},  // HTTP 503
      {0x804F2EFDu, 2371},  // transport 12029
      {0x804F2F0Cu, 2374},  // transport 12044
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorMessageId(static_cast<Status>(c.code)), c.id) << std::hex << c.code;
  }
  // Gaps between listed rows: 1015, 1316, HTTP 306, transport 12003.
  for (std::uint32_t code : {0x800703F7u, 0x80070524u, 0x804F0132u, 0x804F2EE3u}) {
    EXPECT_FALSE(HasErrorMessage(static_cast<Status>(code))) << std::hex << code;
    EXPECT_EQ(ErrorMessageId(static_cast<Status>(code)), kUnknownErrorMessageId);
  }
}

TEST(ErrorMessageTable, UnknownCodeShowsUnknownErrorType) {
  EXPECT_EQ(ErrorMessageId(kFileNotFound), kUnknownErrorMessageId);
  SetLanguage(Language::English);
  EXPECT_EQ(ErrorMessageText(kFileNotFound), "Unknown error type");
  EXPECT_EQ(ErrorMessageText(static_cast<Status>(0x80071B59u)),
            "Create file failed.Device out of space or the target directory is read only");
}

}  // namespace
}  // namespace zeph
