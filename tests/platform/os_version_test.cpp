/*
 * Checks the operating-system helpers: turning a kernel release into "major.minor", reading
 * PRETTY_NAME from os-release text, and formatting and filtering hardware addresses. The same
 * rules are then applied to the live values of the machine running the tests.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>

#include "platform/mac_list.h"

namespace zeph {
namespace {

TEST(OsVersion, MajorMinorOfTheKernelRelease) {
  struct Case { const char* release; const char* text; };
  // The leading numbers give major and minor. A missing or non-numeric minor becomes 0, and no
  // number at all gives "0.0".
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15"},
      {"5", "5.0"},              {"4.x", "4.0"},
      {"", "0.0"},               {"unknown", "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(OsVersionTextFromRelease(c.release), c.text) << c.release;
  const std::string live = OsVersionText();
  // The running kernel must yield a real version, not the "0.0" fallback.
  EXPECT_NE(live, "0.0");
  EXPECT_EQ(OsDescription().rfind("Linux ", 0), 0u);
}

TEST(OsVersion, PrettyNameFromOsRelease) {
  EXPECT_EQ(PrettyNameFromOsRelease("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                    "(bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // Single quotes, CRLF endings, backslash-escaped quotes and unquoted values are accepted. Text
  // without PRETTY_NAME gives "".
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME='Single'\r\n"), "Single");
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME=\"Say \\\"hi\\\"\""), "Say \"hi\"");
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME=Bare"), "Bare");
  EXPECT_EQ(PrettyNameFromOsRelease("NAME=x\n"), "");
}

TEST(MacList, FormatsAndFilters) {
  EXPECT_EQ(FormatMacList({}), "");
  // Bytes become upper-case two-digit hex joined by '-', and addresses are joined by ','. Length
  // is not forced to six, so {0x0a} gives "0A".
  EXPECT_EQ(FormatMacList({{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(FormatMacList({{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}, {0x0a}}),
            "DE-AD-BE-EF-00-01,0A");
  const std::uint8_t zero[6] = {};
  const std::uint8_t one[6] = {0, 0, 0, 0, 0, 1};
  // Empty and all-zero addresses are not usable, while one non-zero byte is enough.
  EXPECT_FALSE(IsUsableHardwareAddress({}));
  EXPECT_FALSE(IsUsableHardwareAddress(zero));
  EXPECT_TRUE(IsUsableHardwareAddress(one));
  // The live list obeys the same rules, whatever the machine has.
  for (const auto& a : HardwareAddresses()) EXPECT_TRUE(IsUsableHardwareAddress(a));
  EXPECT_EQ(MacAddressList(), FormatMacList(HardwareAddresses()));
}

}  // namespace
}  // namespace zeph
