// The update description document and its version numbers.
#include <gtest/gtest.h>

#include "update/update_description.h"

namespace zeph {
namespace {

// Holds a document and the status ParseUpdateDescription must return for it. Version and
// description are compared only when that status is kOk.
struct DescCase {
  const char* name;
  const char* document;
  Status status;
  UpdateVersion version;
  const char* description;
};

class DescriptionTest : public ::testing::TestWithParam<DescCase> {};

TEST_P(DescriptionTest, Parses) {
  const DescCase& c = GetParam();
  UpdateDescription out;
  EXPECT_EQ(ParseUpdateDescription(c.document, out), c.status);
  if (c.status == kOk) {
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.description, c.description);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DescriptionTest,
    ::testing::Values(
        DescCase{"Plain", "<root><version>1.2.3.4</version><description>Fixes</description></root>", kOk,
                 0x0001000200030004ull, "Fixes"},
        DescCase{"BlanksAroundVersion",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n <version> 65535.0.0.65535 </version>\n"
                 " <description>\xE4\xBF\xAE\xE5\xA4\x8D</description>\n</root>",
                 kOk, 0xFFFF00000000FFFFull, "\xE4\xBF\xAE\xE5\xA4\x8D"},
        DescCase{"EmptyDescription", "<root><description/><version>0.0.0.1</version></root>", kOk, 1, ""},
        DescCase{"ThreeNumbers", "<root><version>1.2.3</version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"FiveNumbers", "<root><version>1.2.3.4.5</version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"EmptyVersion", "<root><version></version><description>x</description></root>", kInvalidArg,
                 0, ""},
        DescCase{"PartTooLarge", "<root><version>1.65536.0.0</version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"Negative", "<root><version>1.-2.3.4</version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"TrailingText", "<root><version>1.2.3.4b</version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"NoDescription", "<root><version>1.2.3.4</version></root>", kInvalidArg, 0, ""},
        DescCase{"NoVersion", "<root><description>x</description></root>", kInvalidArg, 0, ""},
        DescCase{"PrefixedVersion",
                 "<root xmlns:a=\"u\"><a:version>1.2.3.4</a:version><description>x</description></root>",
                 kInvalidArg, 0, ""},
        DescCase{"VersionOnlyDeeper",
                 "<root><x><version>1.2.3.4</version></x><description>x</description></root>", kInvalidArg,
                 0, ""},
        DescCase{"OtherRoot", "<update><version>1.2.3.4</version><description>x</description></update>",
                 kInvalidArg, 0, ""},
        DescCase{"NotXml", "404 Not Found", kInvalidArg, 0, ""},
        DescCase{"Unclosed", "<root><version>1.2.3.4</version><description>x</description>", kInvalidArg,
                 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateVersionTest, FormatsHighestPartFirstAndComparesAsNumbers) {
  UpdateVersion a = 0, b = 0;
  ASSERT_TRUE(ParseUpdateVersion("1.10.0.0", a));
  ASSERT_TRUE(ParseUpdateVersion("1.9.65535.65535", b));
  EXPECT_GT(a, b);
  EXPECT_EQ(FormatUpdateVersion(a), "1.10.0.0");
  EXPECT_EQ(FormatUpdateVersion(b), "1.9.65535.65535");
}

}  // namespace
}  // namespace zeph
