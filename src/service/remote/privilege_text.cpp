/*
 * Maps a privilege mask to a message id: exact administrator values first, then bit sets from
 * widest to narrowest.
 */
#include "service/remote/privilege_text.h"

#include "string_table.h"

namespace zeph {

unsigned PrivilegeMessageId(std::int32_t privilege) {
  // Other bits may also be set: 0x8E0 passes the four-bit test.
  const auto all = [privilege](std::int32_t bits) { return (privilege & bits) == bits; };
  if (privilege == 0xFFFF || privilege == 0xFBFB) return 563;
  if (all(0x800 | 0x080 | 0x040 | 0x020)) return 562;
  if (all(0x800 | 0x080 | 0x040)) return 560;
  if (all(0x800 | 0x080 | 0x020)) return 561;
  return 2376;
}

const std::string& PrivilegeText(std::int32_t privilege) {
  return LoadString(PrivilegeMessageId(privilege));
}

}  // namespace zeph
