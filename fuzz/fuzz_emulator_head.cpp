// Fuzzes the emulator's request head reader: never a crash, and what it reads points
// into the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request_head.h"

// A zero length falls back to parsing the whole input, so text without a measured head end still
// reaches the parser.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t len = zeph::emulator::request_head_length(input);
  zeph::emulator::RequestHead head;
  std::string_view text = len ? input.substr(0, len) : input;
  if (!zeph::emulator::parse_request_head(text, 1 << 20, head)) return 0;
  // True when the view lies wholly within text, which shows that the reader returns pieces of its
  // input rather than other memory.
  auto inside = [&](std::string_view v) { return v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size(); };
  // The content length must stay within the 1 MiB limit passed to parse_request_head.
  if (!inside(head.method) || !inside(head.target) || head.content_length > (1u << 20)) std::abort();
  for (const auto& [name, value] : head.headers) {
    if (!inside(name) || !inside(value) || name.empty()) std::abort();
    // Header names may hold no colon, CR, LF or space, and values no CR or LF.
    if (name.find_first_of(":\r\n ") != std::string_view::npos || value.find_first_of("\r\n") != std::string_view::npos)
      std::abort();
  }
  return 0;
}
