// The list of the machine's network hardware (MAC) addresses that the login
// sends in its "macaddr" field.
//
// Every interface with a link-layer address (getifaddrs, AF_PACKET) counts,
// in the order the system lists them, except loopback interfaces and
// addresses of zero length or all zero bytes. Each address is written as
// upper-case hexadecimal bytes joined by "-" ("00-1A-2B-3C-4D-5E"), the
// addresses joined by "," without a trailing comma; no address gives "".
//
// Threads: thread-safe; nothing is cached.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeph {

std::string MacAddressList();

// The hardware addresses behind MacAddressList(), already filtered.
std::vector<std::vector<std::uint8_t>> HardwareAddresses();

// True when an address is worth sending: non-empty and not all zero.
bool IsUsableHardwareAddress(std::span<const std::uint8_t> address);

// Formats addresses as described above (no filtering).
std::string FormatMacList(const std::vector<std::vector<std::uint8_t>>& addresses);

}  // namespace zeph
