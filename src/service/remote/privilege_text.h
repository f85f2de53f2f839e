// The text that names a privilege mask (owner labels of shared folders, the dialogs).
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

// The message id for `privilege`, tested in this order: 0xFFFF or 0xFBFB -> 563
// "Administrator"; bits 0x800, 0x080, 0x040 and 0x020 -> 562 "Upload/Download"; bits 0x800,
// 0x080, 0x040 -> 560 "Upload"; bits 0x800, 0x080, 0x020 -> 561 "Download"; else 2376
// "Permission state NULL".
unsigned PrivilegeMessageId(std::int32_t privilege);

// The message of PrivilegeMessageId in the current interface language.
const std::string& PrivilegeText(std::int32_t privilege);

}  // namespace zeph
