/*
 * Holds an RC4 state keyed from the MD5 of a password and applies it in place to buffers. Whenever
 * a call marks its block final, the key stream rewinds, so each block of an encrypted file starts
 * from the beginning of the stream. The verifier and the task-password cipher build their own
 * short-lived key and RC4 state from the key texts and wipe them afterwards, so they never disturb
 * the password state. Static helpers compute MD5 through OpenSSL's EVP interface, render
 * upper-case hex, and hash a byte range of a file read in pieces. Whole-file decryption sets the
 * password and then hands this object to DecryptEncryptedFile.
 */
#include "security/crypto_api.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log_mgr.h"
#include "security/encrypted_file.h"

namespace zeph {
namespace {

constexpr const char* kTag = "CryptoAPI";
// 0x40000 is 256 KiB. It is both the size of HashFileRange's buffer and the largest single pread
// it issues.
constexpr std::size_t kHashPiece = 0x40000;  // bytes read at a time by HashFileRange

// Overwrites memory that held key material; the compiler may not drop it.
void Wipe(void* p, std::size_t n) {
  // Writing through a volatile pointer makes each store observable, so the zeroing cannot be
  // removed as a dead store before the memory is freed or reused.
  volatile std::uint8_t* b = static_cast<volatile std::uint8_t*>(p);
  while (n--) *b++ = 0;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Keys `cipher` with the MD5 of `text`; `key` receives the 16 key bytes.
void KeyFromText(std::string_view text, std::array<std::uint8_t, CryptoAPI::kMd5Size>* key,
                 Rc4* cipher) {
  *key = CryptoAPI::Md5(text.data(), text.size());
  cipher->SetKey(key->data(), key->size());
}

// RC4 XORs the data with a key stream, so running this twice over the same 256 bytes restores
// them; that is why Protect and Unprotect both call it. The key text is read from the current
// texts on every call. The derived key, the cipher state and the reversed text are wiped
// afterwards.
void ApplyTaskPasswordCipher(std::uint8_t* field) {
  const CryptoKeyTexts texts = CryptoKeyTexts::Current();
  std::string text = CryptoKeyTexts::KeyOf(texts.taskPassword);
  std::array<std::uint8_t, CryptoAPI::kMd5Size> key{};
  Rc4 cipher;
  KeyFromText(text, &key, &cipher);
  cipher.Apply(field, CryptoAPI::kTaskPasswordFieldSize);
  Wipe(key.data(), key.size());
  Wipe(&cipher, sizeof cipher);
  Wipe(text.data(), text.size());
}

}  // namespace

CryptoAPI::CryptoAPI() : CryptoAPI(CryptoKeyTexts::Current()) {}

CryptoAPI::CryptoAPI(CryptoKeyTexts keyTexts) : keyTexts_(std::move(keyTexts)) {}

// Zeroes the password's MD5 and the RC4 state before the object's memory is released.
CryptoAPI::~CryptoAPI() {
  Wipe(key_.data(), key_.size());
  Wipe(&cipher_, sizeof cipher_);
}

// Always succeeds. The cipher is rekeyed from scratch, so any position reached in an earlier key
// stream is discarded.
Status CryptoAPI::SetPassword(std::string_view password) {
  KeyFromText(password, &key_, &cipher_);
  keyReady_ = true;
  return kOk;
}

Status CryptoAPI::Apply(std::uint8_t* data, std::size_t length, bool final,
                        const char* operation) {
  if (!keyReady_) {
    LogWarn(kTag, "Error during %s, ret = %08X", operation, static_cast<unsigned>(kCryptBadKey));
    return kCryptBadKey;
  }
  // A null buffer is allowed only with length 0; with final set, such a call simply rewinds the
  // stream.
  if (data == nullptr && length != 0) {
    LogWarn(kTag, "Error during %s, ret = %08X", operation, static_cast<unsigned>(kInvalidArg));
    return kInvalidArg;
  }
  if (length != 0) cipher_.Apply(data, length);
  // Rekeying with the stored MD5 key rewinds the key stream. For example, two final calls of 10
  // bytes each both use stream bytes 0..9, whereas two non-final calls would use 0..9 and then
  // 10..19.
  if (final) cipher_.SetKey(key_.data(), key_.size());
  return kOk;
}

Status CryptoAPI::Encrypt(std::uint8_t* data, std::size_t* length, std::size_t capacity,
                          bool final) {
  // Capacity only bounds *length. RC4 output is the same size as its input, so *length is not
  // changed on success.
  if (length == nullptr || *length > capacity) {
    LogWarn(kTag, "Error during CryptEncrypt, ret = %08X", static_cast<unsigned>(kInvalidArg));
    return kInvalidArg;
  }
  return Apply(data, *length, final, "CryptEncrypt");
}

Status CryptoAPI::Decrypt(std::uint8_t* data, std::size_t* length, bool final) {
  if (length == nullptr) {
    LogWarn(kTag, "Error during CryptDecrypt, ret = %08X", static_cast<unsigned>(kInvalidArg));
    return kInvalidArg;
  }
  return Apply(data, *length, final, "CryptDecrypt");
}

Status CryptoAPI::ComputeVerifier(const std::uint8_t* data, std::size_t length,
                                  Verifier* verifier) const {
  if (verifier == nullptr || (data == nullptr && length != 0)) return kInvalidArg;
  std::vector<std::uint8_t> buffer;
  try {
    // The length is rounded down to a multiple of 16 and then 16 is added: 5 gives 16 bytes, 16
    // gives 32, and 33 gives 48. The buffer is therefore always at least 16 bytes and larger than
    // length, and its tail stays zero.
    buffer.assign((length & ~static_cast<std::size_t>(15)) + 16, 0);
  } catch (const std::bad_alloc&) {
    LogWarn(kTag, "Out of memory, ret = %08X", static_cast<unsigned>(kOutOfMemory));
    return kOutOfMemory;
  }
  if (length != 0) std::memcpy(buffer.data(), data, length);
  std::string text = CryptoKeyTexts::KeyOf(keyTexts_.verifier);
  std::array<std::uint8_t, kMd5Size> key{};
  Rc4 cipher;
  KeyFromText(text, &key, &cipher);
  // Only length bytes are enciphered, and the zero padding is hashed as it is. For example, length
  // 5 hashes 5 enciphered bytes followed by 11 zero bytes, while length 40 hashes exactly 40
  // enciphered bytes.
  cipher.Apply(buffer.data(), length);
  *verifier = Md5(buffer.data(), length < 16 ? 16 : length);
  Wipe(key.data(), key.size());
  Wipe(&cipher, sizeof cipher);
  Wipe(buffer.data(), buffer.size());
  return kOk;
}

Status CryptoAPI::DecryptFile(const std::filesystem::path& source,
                              const std::filesystem::path& target, std::string_view password,
                              std::uint32_t legacyBlock, const DecryptFileOptions& options) {
  Status s = SetPassword(password);
  if (Failed(s)) return s;
  return DecryptEncryptedFile(*this, source, target, legacyBlock, options);
}

CryptoAPI::Md5Value CryptoAPI::Md5(const void* data, std::size_t length) {
  Md5Value out{};
  unsigned int n = 0;
  static const std::uint8_t kEmpty = 0;
  // With length 0, the address of a static byte is passed in place of data, which may be null;
  // EVP_Digest reads nothing in that case. The reported digest length is not needed because the
  // output array is the MD5 size.
  EVP_Digest(length ? data : &kEmpty, length, out.data(), &n, EVP_md5(), nullptr);
  return out;
}

std::string CryptoAPI::HexText(const std::uint8_t* bytes, std::size_t length) {
  // Each byte becomes two upper-case digits, high nibble first; for example, 0x3A gives "3A".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

std::string CryptoAPI::Md5Hex(const void* data, std::size_t length) {
  Md5Value v = Md5(data, length);
  return HexText(v.data(), v.size());
}

Status CryptoAPI::HashFileRange(const std::filesystem::path& path, std::uint32_t algorithm,
                                std::string* hex, std::uint64_t start, std::uint64_t length) {
  if (hex == nullptr || algorithm != kCalgMd5) return kInvalidArg;
  hex->clear();
  std::filesystem::path file = path;
  std::error_code ec;
  // The error_code overloads keep exists from throwing, and an error counts as "not there". In
  // that case the ".tmp" name is tried before kFileNotFound is returned.
  if (!std::filesystem::exists(file, ec)) {
    file += ".tmp";
    if (!std::filesystem::exists(file, ec)) return kFileNotFound;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Status s = StatusFromErrno(errno);
    LogWarn(kTag, "Error opening ciphertext file, ret = %08X", static_cast<unsigned>(s));
    return s;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    ::close(fd);
    return kOutOfMemory;
  }
  std::vector<std::uint8_t> piece(kHashPiece);
  std::uint64_t offset = start, left = length;
  Status status = kOk;
  // Reads at absolute offsets with pread, so there is no file position to manage, and a read
  // interrupted by a signal is retried. A zero-byte read ends the hash early with what was read;
  // for example, start 100 and length 1000 on a 600-byte file hashes bytes 100..599.
  while (left > 0) {
    std::size_t want = left < kHashPiece ? static_cast<std::size_t>(left) : kHashPiece;
    ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      status = StatusFromErrno(errno);
      LogWarn(kTag, "Error reading ciphertext, ret = %08X", static_cast<unsigned>(status));
      break;
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  // On a read error the partial digest is discarded and hex stays empty, since it was cleared on
  // entry.
  if (Failed(status)) return status;
  Md5Value v{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), v.data(), &n);
  *hex = HexText(v.data(), n);
  return kOk;
}

void CryptoAPI::ProtectTaskPassword(std::span<std::uint8_t, kTaskPasswordFieldSize> field) {
  ApplyTaskPasswordCipher(field.data());
}

void CryptoAPI::UnprotectTaskPassword(std::span<std::uint8_t, kTaskPasswordFieldSize> field) {
  ApplyTaskPasswordCipher(field.data());
}

void CryptoAPI::ProtectTaskPassword(std::span<char, kTaskPasswordFieldSize> field) {
  ApplyTaskPasswordCipher(reinterpret_cast<std::uint8_t*>(field.data()));
}

void CryptoAPI::UnprotectTaskPassword(std::span<char, kTaskPasswordFieldSize> field) {
  ApplyTaskPasswordCipher(reinterpret_cast<std::uint8_t*>(field.data()));
}

}  // namespace zeph
