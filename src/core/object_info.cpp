/*
 * Reads a std::any identifier as unsigned 64-bit; a signed -1 becomes the maximum value.
 */
#include "core/object_info.h"

namespace zeph {

std::uint64_t IdAsUint64(const std::any& id, std::uint64_t fallback) {
  if (auto* u = std::any_cast<std::uint64_t>(&id)) return *u;
  if (auto* s = std::any_cast<std::int64_t>(&id)) return static_cast<std::uint64_t>(*s);
  return fallback;
}

}  // namespace zeph
