/*
 * Encrypts and decrypts files in a block format: an optional header, a verifier of the first
 * block's plain bytes, and then blocks that are each enciphered from the start of the RC4 key
 * stream. EncryptedFileLayoutOf reads the first bytes to decide whether a header is present and
 * where the verifier and first block lie. EncryptFile and DecryptEncryptedFile stream blocks
 * through a CryptoAPI into a TempOutput, which is renamed onto the target only after everything is
 * written and flushed, and is deleted otherwise. Decryption checks the verifier before creating
 * any output. DecryptDownloadedFile retries header-less layouts with each legacy block size while
 * the result is kFail.
 */
#include "security/encrypted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/log_mgr.h"

namespace zeph {
namespace {

namespace ef = encrypted_file;
constexpr const char* kTag = "CryptoAPI";

unsigned Hex(Status s) { return static_cast<unsigned>(s); }

// Zero is excluded. v & (v - 1) clears the lowest set bit, so the result is 0 only when a single
// bit is set: 8 gives 8 & 7 = 0, while 12 gives 12 & 11 = 8.
bool IsPowerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

// Owns a file descriptor.
class Fd {
 public:
  // Owns at most one descriptor, with -1 meaning none; the class cannot be copied, so the
  // descriptor is closed once.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Returns the result of close and then marks the descriptor as -1, so a second Close or the
  // destructor does nothing.
  int Close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Reads until `length` bytes are in or the file ends; `*got` says how many.
Status ReadFull(int fd, std::uint8_t* data, std::size_t length, std::size_t* got) {
  *got = 0;
  while (*got < length) {
    ssize_t r = ::read(fd, data + *got, length - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return kOk;
}

// Loops because write may accept fewer bytes than asked; interrupted writes are retried.
Status WriteFull(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    ssize_t r = ::write(fd, data, length);
    if (r < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    data += r;
    length -= static_cast<std::size_t>(r);
  }
  return kOk;
}

bool Cancelled(const DecryptFileOptions& options) {
  // The flag is read with relaxed ordering; nothing else is synchronised through it.
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

void Wipe(std::vector<std::uint8_t>& v) {
  // The volatile access keeps the zeroing of plain or key-derived bytes from being optimised away.
  volatile std::uint8_t* b = v.data();
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = 0;
}

// The output of a whole-file operation: a temporary file beside the target,
// renamed onto it by Commit. Removed when destroyed uncommitted.
class TempOutput {
 public:
  // An uncommitted output closes its descriptor and unlinks its file. Commit clears path_ after
  // the rename, so a committed file is left in place.
  ~TempOutput() {
    if (fd_.get() >= 0) fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // The name is "." plus the target's file name plus ".part-" plus 8 hex digits, for example
  // ".report.pdf.part-1a2b3c4d", created in the target's folder. O_EXCL makes creation fail on an
  // existing name, and that case is retried with new random suffixes up to 100 times; any other
  // error stops at once.
  Status Create(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    std::string name = target.filename().string();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      std::string tempName(".");
      tempName.append(name).append(".part-").append(suffix);
      std::filesystem::path candidate = dir.empty() ? std::filesystem::path(tempName)
                                                    : dir / tempName;
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.Reset(fd);
        path_ = candidate;
        return kOk;
      }
      if (errno != EEXIST) return StatusFromErrno(errno);
    }
    return StatusFromErrno(EEXIST);
  }

  Status Write(const std::uint8_t* data, std::size_t length) {
    return WriteFull(fd_.get(), data, length);
  }

  // Flushes the bytes to the disk and renames the file onto `target`.
  Status Commit(const std::filesystem::path& target, bool overwrite) {
    // The data is fsynced before the close and the rename, so the bytes are on disk before the
    // name appears. The folder is then synced so the rename itself persists; failing to open or
    // sync the folder is ignored because the file is already in place.
    if (::fsync(fd_.get()) != 0) return StatusFromErrno(errno);
    if (fd_.Close() != 0) return StatusFromErrno(errno);
    // With overwrite, rename replaces any existing target in one step; without it, RenameNoReplace
    // refuses an existing target with kFileExists.
    Status s = overwrite ? Rename(target) : RenameNoReplace(target);
    if (Failed(s)) return s;
    path_.clear();
    std::filesystem::path dir = target.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return kOk;
  }

 private:
  Status Rename(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return StatusFromErrno(errno);
    return kOk;
  }

  Status RenameNoReplace(const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return kOk;
    }
    if (errno == EEXIST) return kFileExists;
    // EINVAL, ENOSYS and ENOTSUP mean the file system or kernel does not support the no-replace
    // rename, so the code falls back; any other error is returned.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return StatusFromErrno(errno);
    // The file system cannot rename without replacing: a hard link fails on
    // an existing name; without links, check and rename.
    if (::link(path_.c_str(), target.c_str()) == 0) {
      ::unlink(path_.c_str());
      return kOk;
    }
    if (errno == EEXIST) return kFileExists;
    struct stat st;
    // When linking failed for another reason, a target that lstat can see, even a dangling
    // symlink, still counts as existing. Only if nothing is there is a plain rename done.
    if (::lstat(target.c_str(), &st) == 0) return kFileExists;
    return Rename(target);
  }

  Fd fd_;
  std::filesystem::path path_;
};

// Refuses a target that is the source itself, and an existing target
// without `overwrite`.
Status CheckTarget(const std::filesystem::path& source, const std::filesystem::path& target,
                   bool overwrite) {
  // symlink_status makes a dangling symlink at the target count as existing. equivalent refuses a
  // target that is the source reached through another path or a link; errors count as "not
  // existing" and "not equivalent".
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return kOk;
  if (std::filesystem::equivalent(source, target, ec)) return kInvalidArg;
  return overwrite ? kOk : kFileExists;
}

}  // namespace

Status EncryptedFileLayoutOf(const std::uint8_t* head, std::size_t length,
                             std::uint32_t legacyBlock, EncryptedFileLayout* layout) {
  if (layout == nullptr || (head == nullptr && length != 0)) return kInvalidArg;
  // A header is recognised only when enough bytes were read, both marks match, the version's upper
  // four bits are zero, and the block byte is 0 or a power of two. Anything else is treated as a
  // header-less file.
  const bool valid = length >= ef::kHeaderSize && head[0] == ef::kMark0 && head[1] == ef::kMark1 &&
                     (head[2] & 0xF0) == 0 && (head[3] == 0 || IsPowerOfTwo(head[3]));
  EncryptedFileLayout l;
  if (valid) {
    // A header combined with an explicit legacy block gives kFail, so the legacy retries in
    // DecryptDownloadedFile each end right here on a file that has a header.
    if (legacyBlock != 0) return kFail;
    l.hasHeader = true;
    l.version = head[2];
    // The block byte counts KiB, and 0 stands for 256; for example, 64 gives 65536 bytes.
    l.blockSize = head[3] == 0 ? 256u * 1024u : head[3] * 1024u;
    l.verifierOffset = ef::kHeaderSize;
    l.firstBlockOffset = ef::kExtraBytes;
    // For files of the current version, the first block is shorter by kExtraBytes, the same amount
    // EncryptFileBlock reserves in block 0. Other versions use a full-size first block.
    l.firstBlockSize = l.version == ef::kVersion
                           ? l.blockSize - static_cast<std::uint32_t>(ef::kExtraBytes)
                           : l.blockSize;
  } else {
    // An explicit legacy block must be larger than the verifier and at most kMaxLegacyBlock. With
    // legacyBlock 0, the format's block size is used.
    if (legacyBlock != 0 && (legacyBlock <= CryptoAPI::kVerifierSize ||
                             legacyBlock > ef::kMaxLegacyBlock)) {
      return kInvalidArg;
    }
    l.blockSize = legacyBlock != 0 ? legacyBlock : ef::kBlockSize;
    l.verifierOffset = 0;
    // A header-less file starts with the verifier at byte 0, followed by a full-size first block.
    l.firstBlockOffset = CryptoAPI::kVerifierSize;
    l.firstBlockSize = l.blockSize;
  }
  *layout = l;
  return kOk;
}

std::array<std::uint8_t, ef::kHeaderSize> EncryptedFileHeader() {
  return {ef::kMark0, ef::kMark1, ef::kVersion, static_cast<std::uint8_t>(ef::kBlockSize / 1024)};
}

// With B the block size and E the value of kExtraBytes, block 0 covers plain bytes [0, B - E) and
// block i ≥ 1 starts at i·B - E. A block past the end gives {plainSize, 0}, and the last block is
// clipped. For example, with plainSize 2B, block 2 starts at 2B - E and is clipped to E bytes.
PlainRange EncryptedBlockPlainRange(std::uint64_t index, std::uint64_t plainSize) {
  const std::uint64_t b = ef::kBlockSize;
  PlainRange r;
  if (index == 0) {
    r.offset = 0;
    r.length = b - ef::kExtraBytes;
  } else {
    r.offset = index * b - ef::kExtraBytes;
    r.length = b;
  }
  if (r.offset >= plainSize) return PlainRange{plainSize, 0};
  if (r.length > plainSize - r.offset) r.length = plainSize - r.offset;
  return r;
}

Status EncryptFileBlock(CryptoAPI& crypto, std::string_view password, std::uint64_t index,
                        const std::uint8_t* plain, std::size_t length,
                        std::vector<std::uint8_t>* out) {
  if (out == nullptr || (plain == nullptr && length != 0)) return kInvalidArg;
  // Block 0 holds at most B - E plain bytes, because the header and verifier are placed in front
  // of it.
  const std::size_t limit = index == 0 ? ef::kBlockSize - ef::kExtraBytes : ef::kBlockSize;
  if (length > limit) return kInvalidArg;
  out->clear();
  std::size_t prefix = 0;
  if (index == 0) {
    CryptoAPI::Verifier verifier{};
    // The verifier is computed over the plain bytes with the verifier key, before encryption, so
    // it does not depend on the password.
    Status s = crypto.ComputeVerifier(plain, length, &verifier);
    if (Failed(s)) return s;
    auto header = EncryptedFileHeader();
    out->insert(out->end(), header.begin(), header.end());
    out->insert(out->end(), verifier.begin(), verifier.end());
    prefix = ef::kExtraBytes;
  }
  out->insert(out->end(), plain, plain + length);
  // Rekeying for every block starts each block at the beginning of the key stream. Only the bytes
  // after the prefix are enciphered; the header and verifier stay in clear.
  Status s = crypto.SetPassword(password);
  if (Failed(s)) return s;
  std::size_t n = length;
  return crypto.Encrypt(out->data() + prefix, &n, n, true);
}

Status EncryptFile(const std::filesystem::path& source, const std::filesystem::path& target,
                   std::string_view password, const DecryptFileOptions& options) {
  Status s = CheckTarget(source, target, options.overwrite);
  if (Failed(s)) return s;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    s = StatusFromErrno(errno);
    LogWarn(kTag, "Error opening plaintext file, ret = %08X", Hex(s));
    return s;
  }
  TempOutput out;
  s = out.Create(target);
  if (Failed(s)) {
    LogWarn(kTag, "Error opening ciphertext file, ret = %08X", Hex(s));
    return s;
  }
  CryptoAPI crypto;
  std::vector<std::uint8_t> plain(ef::kBlockSize), cipher;
  // Block 0 is always written, even for an empty source, so an empty file still gets a header and
  // a verifier. A short read ends the loop after its block is written. When the source exactly
  // fills a block, the next read returns 0 and no empty block is written.
  for (std::uint64_t index = 0;; ++index) {
    if (Cancelled(options)) return kAborted;
    const std::size_t want = index == 0 ? ef::kBlockSize - ef::kExtraBytes : ef::kBlockSize;
    std::size_t got = 0;
    s = ReadFull(in.get(), plain.data(), want, &got);
    if (Failed(s)) {
      LogWarn(kTag, "Error reading plaintext, ret = %08X", Hex(s));
      return s;
    }
    if (got == 0 && index != 0) break;
    s = EncryptFileBlock(crypto, password, index, plain.data(), got, &cipher);
    if (Succeeded(s)) s = out.Write(cipher.data(), cipher.size());
    if (Failed(s)) {
      LogWarn(kTag, "Error writing ciphertext, ret = %08X", Hex(s));
      return s;
    }
    if (got < want) break;
  }
  Wipe(plain);
  return out.Commit(target, options.overwrite);
}

Status DecryptEncryptedFile(CryptoAPI& crypto, const std::filesystem::path& source,
                            const std::filesystem::path& target, std::uint32_t legacyBlock,
                            const DecryptFileOptions& options) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    Status s = StatusFromErrno(errno);
    LogWarn(kTag, "Error opening ciphertext file, ret = %08X", Hex(s));
    return s;
  }
  std::uint8_t head[ef::kHeaderSize];
  std::size_t got = 0;
  Status s = ReadFull(in.get(), head, sizeof head, &got);
  if (Failed(s)) {
    LogWarn(kTag, "Error reading ciphertext, ret = %08X", Hex(s));
    return s;
  }
  EncryptedFileLayout layout;
  s = EncryptedFileLayoutOf(head, got, legacyBlock, &layout);
  if (Failed(s)) return s;
  // For a file with a header this skips past the header. For a header-less file it returns to byte
  // 0, because reading the header bytes advanced the file position.
  if (::lseek(in.get(), static_cast<off_t>(layout.verifierOffset), SEEK_SET) < 0) {
    return StatusFromErrno(errno);
  }

  CryptoAPI::Verifier stored{};
  s = ReadFull(in.get(), stored.data(), stored.size(), &got);
  // A file too short to hold a verifier gives kFail, the same status as a wrong password, so
  // DecryptDownloadedFile still tries the legacy layouts.
  if (Succeeded(s) && got < stored.size()) {
    LogWarn(kTag, "Encrypted file too short, ret = %08X", Hex(kFail));
    return kFail;
  }
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(layout.blockSize + CryptoAPI::kVerifierSize);
  } catch (const std::bad_alloc&) {
    LogWarn(kTag, "Out of memory, ret = %08X", Hex(kOutOfMemory));
    return kOutOfMemory;
  }
  if (Succeeded(s)) s = ReadFull(in.get(), buffer.data(), layout.firstBlockSize, &got);
  if (Failed(s)) {
    LogWarn(kTag, "Error reading ciphertext, ret = %08X", Hex(s));
    return s;
  }
  std::size_t n = got;
  // The first block is deciphered with the password, then its plain bytes are hashed into a
  // verifier and compared with the stored one. A mismatch means a wrong password or a wrong
  // layout, and gives kFail before the target is touched.
  s = crypto.Decrypt(buffer.data(), &n, true);
  if (Failed(s)) return s;
  CryptoAPI::Verifier computed{};
  s = crypto.ComputeVerifier(buffer.data(), n, &computed);
  if (Failed(s)) return s;
  if (computed != stored) {
    Wipe(buffer);
    LogWarn(kTag, "Password error, ret = %08X", Hex(kFail));
    return kFail;
  }

  // The target is checked only after the password is confirmed, so a wrong password reports kFail
  // and never kFileExists.
  s = CheckTarget(source, target, options.overwrite);
  if (Failed(s)) {
    Wipe(buffer);
    return s;
  }
  TempOutput out;
  s = out.Create(target);
  if (Failed(s)) {
    Wipe(buffer);
    LogWarn(kTag, "Error opening plaintext file, ret = %08X", Hex(s));
    return s;
  }
  // A first block shorter than full means the file has ended. Further reads continue only while
  // each one fills a whole block, and a file ending exactly on a block boundary stops on the next
  // zero-byte read.
  bool more = n == layout.firstBlockSize;
  s = out.Write(buffer.data(), n);
  while (Succeeded(s) && more) {
    if (Cancelled(options)) {
      s = kAborted;
      break;
    }
    s = ReadFull(in.get(), buffer.data(), layout.blockSize, &got);
    if (Failed(s)) {
      LogWarn(kTag, "Error reading ciphertext, ret = %08X", Hex(s));
      break;
    }
    if (got == 0) break;
    more = got == layout.blockSize;
    n = got;
    s = crypto.Decrypt(buffer.data(), &n, true);
    if (Succeeded(s)) {
      s = out.Write(buffer.data(), n);
      if (Failed(s)) LogWarn(kTag, "Error writing plaintext, ret = %08X", Hex(s));
    }
  }
  Wipe(buffer);
  // A cancel that arrives after the last block but before the commit still aborts the call; the
  // TempOutput destructor then removes the partial file.
  if (Succeeded(s) && Cancelled(options)) s = kAborted;
  if (Failed(s)) return s;
  s = out.Commit(target, options.overwrite);
  if (Failed(s)) LogWarn(kTag, "Error writing plaintext, ret = %08X", Hex(s));
  return s;
}

Status DecryptDownloadedFile(const std::filesystem::path& source,
                             const std::filesystem::path& target, std::string_view password,
                             const DecryptFileOptions& options) {
  LogTrace("_DecryptFile", "Source file = %s Target file= %s ", source.c_str(), target.c_str());
  CryptoAPI crypto;
  Status s = crypto.DecryptFile(source, target, password, 0, options);
  // Retries only while the status is exactly kFail. Success, kFileExists, kAborted or an I/O error
  // ends the retries with that status.
  for (std::uint32_t block : ef::kLegacyBlockSizes) {
    if (s != kFail) break;
    s = crypto.DecryptFile(source, target, password, block, options);
  }
  return s;
}

// The extension is appended to the whole file name, so any existing extension is kept in front of
// it.
std::filesystem::path LockedName(const std::filesystem::path& plain) {
  std::filesystem::path p = plain;
  p += ef::kExtension;
  return p;
}

// The tail of the name is compared with kExtension after lowering ASCII capitals in the name only.
// A name no longer than the extension gives nullopt, so the extension alone never yields an empty
// name.
std::optional<std::filesystem::path> UnlockedName(const std::filesystem::path& locked) {
  const std::string name = locked.filename().string();
  const std::size_t ext = std::strlen(ef::kExtension);
  if (name.size() <= ext) return std::nullopt;
  for (std::size_t i = 0; i < ext; ++i) {
    char c = name[name.size() - ext + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ef::kExtension[i]) return std::nullopt;
  }
  std::filesystem::path p = locked;
  p.replace_filename(name.substr(0, name.size() - ext));
  return p;
}

}  // namespace zeph
