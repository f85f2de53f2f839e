/*
 * Collects the link-layer addresses of the machine's non-loopback interfaces and formats them as
 * one text. HardwareAddresses walks the getifaddrs list and filters each address with
 * IsUsableHardwareAddress; FormatMacList writes the result, and MacAddressList chains the two.
 */
#include "platform/mac_list.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace zeph {

// std::any_of is false on an empty span, so a zero-length address is rejected along with an
// all-zero one.
bool IsUsableHardwareAddress(std::span<const std::uint8_t> address) {
  return std::any_of(address.begin(), address.end(), [](std::uint8_t b) { return b != 0; });
}

std::string FormatMacList(const std::vector<std::vector<std::uint8_t>>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ',';
    for (std::size_t i = 0; i < address.size(); ++i) {
      char byte[4];
      // Each byte takes three characters plus the terminating zero, which fits the four-byte
      // buffer; for example, {0x00, 0x1A} gives "00-1A".
      std::snprintf(byte, sizeof byte, i + 1 < address.size() ? "%02X-" : "%02X", address[i]);
      out += byte;
    }
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> HardwareAddresses() {
  std::vector<std::vector<std::uint8_t>> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    // sll_halen is capped at the size of sll_addr, so the span never reaches past the array.
    const std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
    std::span<const std::uint8_t> address(ll->sll_addr, len);
    if (!IsUsableHardwareAddress(address)) continue;
    result.emplace_back(address.begin(), address.end());
  }
  freeifaddrs(list);
  return result;
}

std::string MacAddressList() { return FormatMacList(HardwareAddresses()); }

}  // namespace zeph
