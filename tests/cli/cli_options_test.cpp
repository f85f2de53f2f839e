/*
 * Tests ParseCliOptions through a helper that prepends the program name as argv[0]. One case
 * checks that global options, spaced or with "=", are read only before the command, and that later
 * words, even "--server", go to args. The other checks that a missing value, an unknown option or
 * an unknown language fails with a message.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace zeph::cli {
namespace {

bool Parse(std::vector<const char*> words, CliOptions& out, std::string& error) {
  words.insert(words.begin(), "zeph");
  return ParseCliOptions(static_cast<int>(words.size()), words.data(), out, error);
}

TEST(CliOptions, GlobalOptionsStopAtTheCommand) {
  CliOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--server", "https://a", "--file-server=https://b", "--profile", "/p",
                     "--json", "-q", "--lang", "zh", "ls", "-l", "--server", "x"},
                    o, error))
      << error;
  EXPECT_EQ(o.server, "https://a");
  EXPECT_EQ(o.fileServer, "https://b");
  EXPECT_EQ(o.profile, "/p");
  EXPECT_EQ(o.lang, "zh");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.command, "ls");
  EXPECT_EQ(o.args, (std::vector<std::string>{"-l", "--server", "x"}));
}

TEST(CliOptions, UsageErrors) {
  const std::vector<std::vector<const char*>> bad = {
      {"--server"}, {"--bogus", "ls"}, {"--lang", "fr", "ls"}, {"--ca-file"},
  };
  for (const auto& words : bad) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(Parse(words, o, error)) << words[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zeph::cli
