/*
 * Draws random bytes from OpenSSL and turns them into hex text, codes or passwords. It hashes
 * passwords with PBKDF2-HMAC-SHA256 into a "$"-separated record that verify_password parses back.
 * It computes MD5 through an EVP context, including over a byte range of a file read with pread.
 */
#include "crypto_util.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zeph::emulator {

namespace {
constexpr int kIterations = 20000;

std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::vector<unsigned char> random_bytes(std::size_t n) {
  std::vector<unsigned char> b(n);
  // A generator failure throws instead of returning the unfilled, zeroed vector.
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return b;
}

std::string pick(std::size_t n, std::string_view alphabet) {
  std::string out;
  while (out.size() < n) {
    // Draws n bytes per round and keeps drawing rounds until n characters are accepted. With the
    // 57-character password alphabet the limit is 256 - 28 = 228, so bytes 228 to 255 are dropped.
    // The 32-character code alphabet divides 256, so it accepts every byte.
    for (unsigned char c : random_bytes(n)) {
      // Rejection sampling keeps the choice uniform.
      unsigned limit = 256 - (256 % alphabet.size());
      if (c < limit && out.size() < n) out.push_back(alphabet[c % alphabet.size()]);
    }
  }
  return out;
}

std::string derive(std::string_view password, const std::string& salt_hex, int iterations) {
  unsigned char out[32];
  // The salt is the hex text itself, used as bytes and not decoded, so hash_password and
  // verify_password must both pass it in that form.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt_hex.data()),
                    static_cast<int>(salt_hex.size()), iterations, EVP_sha256(), sizeof out, out);
  return to_hex(out, sizeof out);
}
}  // namespace

std::string random_hex(std::size_t n) {
  auto b = random_bytes(n);
  return to_hex(b.data(), b.size());
}

std::string random_code(std::size_t n) { return pick(n, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"); }

std::string random_password(std::size_t n) {
  return pick(n, "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

std::string hash_password(std::string_view password) {
  std::string salt = random_hex(16);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" +
         derive(password, salt, kIterations);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verify_password(std::string_view password, const std::string& stored) {
  // pbkdf2-sha256$ITER$SALT$HASH
  std::size_t p1 = stored.find('$');
  std::size_t p2 = p1 == std::string::npos ? p1 : stored.find('$', p1 + 1);
  std::size_t p3 = p2 == std::string::npos ? p2 : stored.find('$', p2 + 1);
  // A record without three '$' separators, or with another scheme name, is a mismatch and not an
  // error.
  if (p3 == std::string::npos || stored.substr(0, p1) != "pbkdf2-sha256") return false;
  int iterations = std::atoi(stored.substr(p1 + 1, p2 - p1 - 1).c_str());
  // atoi gives 0 for a non-numeric count, so such records fail here, as do counts above ten
  // million.
  if (iterations <= 0 || iterations > 10000000) return false;
  std::string salt = stored.substr(p2 + 1, p3 - p2 - 1);
  return constant_time_equal(derive(password, salt, iterations), stored.substr(p3 + 1));
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  // Fetched once: looking the algorithm up costs more than digesting a short text.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (!ctx_ || !md5 || EVP_DigestInit_ex(ctx_, md5, nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("MD5 init failed");
  }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(const void* data, std::size_t len) { EVP_DigestUpdate(ctx_, data, len); }

std::string Md5::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out, &len);
  return to_hex(out, len);
}

std::string md5_of_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Md5 md5;
  std::vector<char> buf(1 << 16);
  std::uint64_t done = 0;
  while (done < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
    ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset + done));
    // A read error, or a file that ends before offset + length, gives an empty result; a length of
    // 0 yields the digest of no bytes.
    if (got <= 0) {
      ::close(fd);
      return {};
    }
    md5.update(buf.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return md5.hex();
}

}  // namespace zeph::emulator
