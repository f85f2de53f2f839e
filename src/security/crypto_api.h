// CryptoAPI: the client's cryptographic helper — MD5, the RC4 cipher keyed
// from a password, the verifier of the encrypted-file format, the MD5 of a
// file range used by transfers, whole-file decryption, and the cipher of the
// password field of task records.
//
// Keys: SetPassword(text) keys RC4 with the 128-bit MD5 of the text's bytes
// (no terminator). Encrypt/Decrypt apply the key stream in place; with
// `final` set the key stream starts again from its beginning for the next
// call (each block of an encrypted file is enciphered from the start of the
// key stream), without it the next call continues the stream.
//
// RC4 and MD5 are what the encrypted-file format and the service use; they
// are not a strong protection by themselves.
//
// Statuses: kOk; kCryptBadKey when no password was set; kInvalidArg for bad
// arguments; kFail (0x80004005) for a wrong password or an unusable file;
// file-system errors in the Win32 form (0x8007xxxx); kAborted on cancel.
// Failures are logged at level WARN with tag "CryptoAPI"; passwords and keys
// are never logged.
//
// Threads: an object is used by one thread at a time (each transfer task,
// task-record save/load and command makes its own). The static members are
// thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "security/crypto_key_texts.h"
#include "security/rc4.h"

namespace zeph {

// No key: Encrypt/Decrypt before SetPassword.
constexpr Status kCryptBadKey = static_cast<Status>(0x80090003u);

// Options of CryptoAPI::DecryptFile beyond the four arguments of the format.
struct DecryptFileOptions {
  // Replace an existing target. Without it an existing target is left alone
  // and the call fails with kFileExists.
  bool overwrite = false;
  // Polled between blocks; when it becomes true the call stops with kAborted
  // and leaves no target behind. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

class CryptoAPI {
 public:
  static constexpr std::uint32_t kCalgMd5 = 0x8003;  // hash algorithm identifier of MD5
  static constexpr std::size_t kMd5Size = 16;
  static constexpr std::size_t kVerifierSize = 16;
  static constexpr std::size_t kTaskPasswordFieldSize = 256;
  using Md5Value = std::array<std::uint8_t, kMd5Size>;
  using Verifier = std::array<std::uint8_t, kVerifierSize>;

  // Uses CryptoKeyTexts::Current() for the verifier.
  CryptoAPI();
  explicit CryptoAPI(CryptoKeyTexts keyTexts);
  // Wipes the key material.
  virtual ~CryptoAPI();
  CryptoAPI(const CryptoAPI&) = delete;
  CryptoAPI& operator=(const CryptoAPI&) = delete;

  // Keys the cipher from `password` (the UTF-8 bytes of what the user typed;
  // any bytes are accepted, the empty text too) and sets keyReady.
  Status SetPassword(std::string_view password);
  bool keyReady() const { return keyReady_; }

  // Enciphers `*length` bytes of `data` in place; `capacity` is the size of
  // the buffer (RC4 never grows the data, so it only has to hold *length).
  Status Encrypt(std::uint8_t* data, std::size_t* length, std::size_t capacity, bool final);
  // Deciphers `*length` bytes of `data` in place.
  Status Decrypt(std::uint8_t* data, std::size_t* length, bool final);

  // The verifier of `length` plain bytes: they are enciphered with the key of
  // the verifier text into a zeroed buffer of (length rounded down to a
  // multiple of 16) + 16 bytes, and the MD5 of the first max(length, 16)
  // bytes of that buffer is the verifier. Uses its own cipher state: the
  // password key and the position in its key stream are left as they were.
  Status ComputeVerifier(const std::uint8_t* data, std::size_t length, Verifier* verifier) const;

  // Decrypts the encrypted file `source` into `target` (format in
  // encrypted_file.h). `legacyBlock` 0 reads the header; non-zero reads a
  // header-less file with that block size, and a file that has a header is
  // then refused with kFail. The password is checked against the verifier
  // before anything is written: a wrong one gives kFail and no target. The
  // plain bytes go to a temporary file in the target's folder, which is
  // flushed and renamed onto `target` only when every byte is written; on any
  // failure or cancel the temporary file is removed. The password stays set
  // afterwards.
  Status DecryptFile(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view password, std::uint32_t legacyBlock,
                     const DecryptFileOptions& options = {});

  // Upper-case hexadecimal digest of `length` bytes of the file at `path`
  // from byte `start` on (fewer when the file ends first). When `path` does
  // not exist, `path` + ".tmp" is read instead (an unfinished download).
  // `algorithm` must be kCalgMd5, else kInvalidArg. A missing file gives
  // kFileNotFound.
  static Status HashFileRange(const std::filesystem::path& path, std::uint32_t algorithm,
                              std::string* hex, std::uint64_t start, std::uint64_t length);

  static Md5Value Md5(const void* data, std::size_t length);
  // Upper-case hexadecimal MD5 of the bytes (as HashFileRange writes it).
  static std::string Md5Hex(const void* data, std::size_t length);
  static std::string HexText(const std::uint8_t* bytes, std::size_t length);

  // The password field of a task record: the whole field is enciphered (or
  // deciphered) in place as one final block with the key of the
  // task-password text (CryptoKeyTexts::Current()). The length never changes.
  static void ProtectTaskPassword(std::span<std::uint8_t, kTaskPasswordFieldSize> field);
  static void UnprotectTaskPassword(std::span<std::uint8_t, kTaskPasswordFieldSize> field);
  static void ProtectTaskPassword(std::span<char, kTaskPasswordFieldSize> field);
  static void UnprotectTaskPassword(std::span<char, kTaskPasswordFieldSize> field);

  const CryptoKeyTexts& keyTexts() const { return keyTexts_; }

 private:
  Status Apply(std::uint8_t* data, std::size_t length, bool final, const char* operation);

  CryptoKeyTexts keyTexts_;
  std::array<std::uint8_t, kMd5Size> key_{};  // MD5 of the password
  Rc4 cipher_;                                 // the key stream in use
  bool keyReady_ = false;
};

}  // namespace zeph
