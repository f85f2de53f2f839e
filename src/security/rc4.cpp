/*
 * Implements the RC4 key schedule and key stream. SetKey must run before Apply. Apply keeps i_ and
 * j_ between calls, so one stream can be processed in several pieces.
 */
#include "security/rc4.h"

#include <utility>

namespace zeph {

void Rc4::SetKey(const std::uint8_t* key, std::size_t length) {
  static const std::uint8_t kZero = 0;
  if (length == 0 || key == nullptr) {
    key = &kZero;
    length = 1;
  }
  if (length > 256) length = 256;
  for (int n = 0; n < 256; ++n) s_[n] = static_cast<std::uint8_t>(n);
  std::uint8_t j = 0;
  for (int n = 0; n < 256; ++n) {
    // Key bytes repeat cyclically: a 3-byte key feeds key[0], key[1], key[2], key[0] and so on
    // over the 256 steps.
    j = static_cast<std::uint8_t>(j + s_[n] + key[static_cast<std::size_t>(n) % length]);
    std::swap(s_[n], s_[j]);
  }
  i_ = 0;
  j_ = 0;
}

void Rc4::Apply(std::uint8_t* data, std::size_t length) {
  std::uint8_t i = i_, j = j_;
  for (std::size_t n = 0; n < length; ++n) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s_[i]);
    std::swap(s_[i], s_[j]);
    data[n] ^= s_[static_cast<std::uint8_t>(s_[i] + s_[j])];
  }
  i_ = i;
  j_ = j;
}

}  // namespace zeph
