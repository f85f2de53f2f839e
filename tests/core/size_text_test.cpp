/*
 * Checks SizeText and SpeedText at their unit boundaries.
 */
#include "core/size_text.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(SizeText, Boundaries) {
  // Below 1048576 bytes, sizes show whole KB, with any nonzero amount showing at least 1. From
  // there two decimals are shown, and GB is the largest unit.
  const struct { std::uint64_t bytes; const char* text; } cases[] = {
      {0, "0 KB"},
      {1, "1 KB"},
      {1023, "1 KB"},
      {1024, "1 KB"},
      {2047, "1 KB"},
      {1048575, "1023 KB"},
      {1048576, "1.00 MB"},
      {1572864, "1.50 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5ull << 40, "5120.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(SpeedText, Boundaries) {
  const struct { std::uint64_t speed; const char* text; } cases[] = {
      {0, "0.01 KB/s"},
      {19, "0.01 KB/s"},
      {20, " 0.02 KB/s"},
      {1048576, "1024.00 KB/s"},
      {1048577, " 1.00 MB/s"},
      {20971520, "20.00 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeedText(c.speed), c.text) << c.speed;
}

}  // namespace
}  // namespace zeph
