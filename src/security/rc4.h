// Rc4: the RC4 stream cipher, as used by the encrypted-file format and the
// password field of task records. Kept here rather than taken from libcrypto
// because OpenSSL 3 only offers RC4 through its legacy provider.
//
// Not a secure cipher by today's standards; it is kept because the file
// format and the service need it. Plain value type, no locks: one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeph {

class Rc4 {
 public:
  Rc4() = default;
  // Runs the key schedule over `key` (1..256 bytes); the key stream starts
  // from its first byte. A zero-length key is treated as a one-byte zero key.
  void SetKey(const std::uint8_t* key, std::size_t length);
  // XORs `length` bytes in place with the next bytes of the key stream.
  void Apply(std::uint8_t* data, std::size_t length);

 private:
  std::uint8_t s_[256] = {};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace zeph
