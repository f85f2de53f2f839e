// The size and speed texts that the browsers, the transfer list and the
// command line show.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

// 0 -> "0 KB"; 1..1023 -> "1 KB"; below 1 MiB "%d KB" (truncated KiB);
// below 1 GiB "%.2f MB"; from 1 GiB on "%.2f GB".
std::string SizeText(std::uint64_t bytes);

// Bytes per second: above 1 MiB/s "%5.2f MB/s"; from 20 B/s up to 1 MiB/s
// "%5.2f KB/s"; below 20 B/s "0.01 KB/s".
std::string SpeedText(std::uint64_t bytesPerSecond);

}  // namespace zeph
