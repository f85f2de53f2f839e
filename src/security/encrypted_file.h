// The encrypted-file format and the ".lock" naming.
//
// An encrypted file is one stream of blocks of B bytes (B = 32768 as written
// here; any power of two from 1 KiB to 128 KiB, or 256 KiB, when read):
//
//   offset 0   0xEE 0xDD            marks
//   offset 2   version              2 as written here
//   offset 3   B in KiB             a power of two; 0 means 256 KiB
//   offset 4   16-byte verifier     CryptoAPI::ComputeVerifier of the first plain block
//   offset 20  first plain block    B - 20 bytes (fewer for a short file), RC4
//   offset B   later plain blocks   B bytes each (the last may be shorter), RC4
//
// Every block is enciphered from the start of the key stream of the
// password's key. The encrypted file is 20 bytes longer than the plain one.
//
// A file whose first four bytes are not a valid header (marks differ,
// version with any of its high four bits set, or a block-size byte that is
// neither 0 nor a power of two) is read as header-less: the verifier at
// offset 0, then blocks of B bytes from offset 16, B = 32768 unless the
// caller names another size. A header of another version than 2 has a first
// block of B bytes.
//
// The verifier checks the password against the first block only. Damage to
// the header, the verifier or the first block is refused like a wrong
// password; the format holds no length or checksum of the later blocks, so
// damage there decrypts to wrong bytes and a cut file to a shorter one.
//
// Threads: free functions over their own objects; call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "security/crypto_api.h"

namespace zeph {

namespace encrypted_file {
constexpr std::uint8_t kMark0 = 0xEE;
constexpr std::uint8_t kMark1 = 0xDD;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint32_t kBlockSize = 32768;        // B as written
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kExtraBytes = 20;            // header + verifier
constexpr std::uint32_t kMaxLegacyBlock = 1u << 24;  // largest header-less B accepted
constexpr const char* kExtension = ".lock";
// The header-less block sizes tried, in order, after the header reading
// failed (DecryptDownloadedFile).
constexpr std::array<std::uint32_t, 8> kLegacyBlockSizes = {2048,  4096,   8192,   16384,
                                                            32768, 65536, 131072, 262144};
}  // namespace encrypted_file

// Where the parts of an encrypted file lie.
struct EncryptedFileLayout {
  bool hasHeader = false;
  std::uint8_t version = 0;           // 0 for a header-less file
  std::uint32_t blockSize = 0;        // B
  std::uint64_t verifierOffset = 0;   // 4, or 0 when header-less
  std::uint64_t firstBlockOffset = 0; // 20, or 16 when header-less
  std::uint32_t firstBlockSize = 0;   // B - 20 for version 2, else B
};

// The layout for a file that begins with `head` (its first `length` bytes,
// up to 4 are looked at). `legacyBlock` 0 reads the header; a file without a
// valid header is then read as header-less with B = 32768. A non-zero
// `legacyBlock` is the header-less block size (16 < B <= kMaxLegacyBlock,
// else kInvalidArg); a file with a valid header is then refused with kFail.
Status EncryptedFileLayoutOf(const std::uint8_t* head, std::size_t length,
                             std::uint32_t legacyBlock, EncryptedFileLayout* layout);

// The 4-byte header as written (marks, version 2, B = 32768).
std::array<std::uint8_t, encrypted_file::kHeaderSize> EncryptedFileHeader();

// The plain byte range that block `index` of the encrypted form holds, for a
// plain file of `plainSize` bytes: block 0 holds [0, B - 20), block k >= 1
// holds [k*B - 20, (k+1)*B - 20), each cut at the end of the file.
struct PlainRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
PlainRange EncryptedBlockPlainRange(std::uint64_t index, std::uint64_t plainSize);
// The size of the encrypted form of a plain file: plainSize + 20.
constexpr std::uint64_t EncryptedSize(std::uint64_t plainSize) {
  return plainSize + encrypted_file::kExtraBytes;
}

// Block `index` of the encrypted form from its plain bytes (the range of
// EncryptedBlockPlainRange): `out` receives header, verifier and cipher text
// for block 0, the cipher text alone for later blocks. Keys `crypto` with
// `password` for the block, so the caller never has to re-key after a
// verifier; `crypto` is left keyed with the password.
Status EncryptFileBlock(CryptoAPI& crypto, std::string_view password, std::uint64_t index,
                        const std::uint8_t* plain, std::size_t length,
                        std::vector<std::uint8_t>* out);

// Encrypts the whole file `source` into `target` in this format, through a
// temporary file in the target's folder renamed into place at the end (an
// existing target only with options.overwrite, else kFileExists).
Status EncryptFile(const std::filesystem::path& source, const std::filesystem::path& target,
                   std::string_view password, const DecryptFileOptions& options = {});

// The body of CryptoAPI::DecryptFile; `crypto` must be keyed with the password.
Status DecryptEncryptedFile(CryptoAPI& crypto, const std::filesystem::path& source,
                            const std::filesystem::path& target, std::uint32_t legacyBlock,
                            const DecryptFileOptions& options);

// Decrypts a downloaded file as the user's decrypt command does: the header
// reading first, then, while the result is kFail, the header-less block
// sizes of kLegacyBlockSizes in turn. kFail at the end means a wrong password
// (or a file that is not in this format); no target exists then.
Status DecryptDownloadedFile(const std::filesystem::path& source,
                             const std::filesystem::path& target, std::string_view password,
                             const DecryptFileOptions& options = {});

// "NAME" -> "NAME.lock".
std::filesystem::path LockedName(const std::filesystem::path& plain);
// "NAME.lock" (any case of ".lock") -> "NAME"; nullopt when the name does not
// end in ".lock" or nothing is left of it.
std::optional<std::filesystem::path> UnlockedName(const std::filesystem::path& locked);

}  // namespace zeph
