/*
 * Checks that the program version has four dot-separated parts and can be read back from the
 * running executable's own file through /proc/self/exe. Also checks that `CompareVersions` orders
 * versions by comparing their parts as numbers.
 */
#include "platform/program_version.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace zeph {

TEST(ProgramVersion, IsFourNumbersAndReadableFromOwnExecutable) {
  std::string v = ProgramVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
  char self[PATH_MAX] = {};
  // readlink writes no terminating NUL. The zeroed buffer, with one byte held back, keeps self
  // terminated.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(ReadProgramVersionFromFile(self), v);
  EXPECT_EQ(ReadProgramVersionFromFile("/nonexistent/zeph"), "");
}

TEST(ProgramVersion, CompareVersions) {
  struct Case { const char* a; const char* b; int sign; };
  // Parts compare as numbers (2 < 10), missing parts count as 0, and an empty string sorts below
  // 0.0.0.1. Only the sign of the result is checked.
  const Case cases[] = {
      {"1.0.0.1", "1.0.0.1", 0}, {"1.0.0.2", "1.0.0.10", -1}, {"2.0", "1.9.9.9", 1},
      {"1.0", "1.0.0.0", 0},     {"", "0.0.0.1", -1},
  };
  for (const auto& c : cases) {
    int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace zeph
