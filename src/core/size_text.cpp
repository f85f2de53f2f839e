/*
 * Formats byte counts and transfer speeds in binary units: KB values are truncated, and MB and GB
 * values have two decimals.
 */
#include "core/size_text.h"

#include <cstdio>

namespace zeph {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

std::string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  if (bytes == 0) return "0 KB";
  if (bytes < kKiB) return "1 KB";
  if (bytes < kMiB) return std::to_string(bytes / kKiB) + " KB";
  // 1572864 bytes (1.5 MiB) gives "1.50 MB", while 1536 bytes above gives "1 KB".
  if (bytes < kGiB) return Printf("%.2f MB", static_cast<double>(bytes) / kMiB);
  return Printf("%.2f GB", static_cast<double>(bytes) / kGiB);
}

std::string SpeedText(std::uint64_t bytesPerSecond) {
  // Exactly 1 MiB/s is not above kMiB, so it shows as "1024.00 KB/s".
  if (bytesPerSecond > kMiB) return Printf("%5.2f MB/s", static_cast<double>(bytesPerSecond) / kMiB);
  if (bytesPerSecond >= 20) return Printf("%5.2f KB/s", static_cast<double>(bytesPerSecond) / kKiB);
  return "0.01 KB/s";
}

}  // namespace zeph
