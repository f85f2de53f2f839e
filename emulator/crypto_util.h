// Small wrappers of OpenSSL libcrypto: random tokens, salted password hashes
// (PBKDF2-HMAC-SHA256), incremental MD5. All functions are thread-safe; an Md5 object
// belongs to one thread at a time.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph::emulator {

// n random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);
// A random text of n characters from [A-Z0-9] (upload codes, link codes).
std::string random_code(std::size_t n);
// A random password of n letters and digits.
std::string random_password(std::size_t n);

// "pbkdf2-sha256$ITER$SALTHEX$HASHHEX" with a fresh 16-byte salt.
std::string hash_password(std::string_view password);
// Constant-time check of password against a stored hash.
bool verify_password(std::string_view password, const std::string& stored);

bool constant_time_equal(std::string_view a, std::string_view b);

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, std::size_t len);
  // Lower-case hexadecimal digest; the object must not be updated afterwards.
  std::string hex();

 private:
  EVP_MD_CTX* ctx_;
};

// MD5 of bytes [offset, offset + length) of the file at path; empty on read failure.
std::string md5_of_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace zeph::emulator
