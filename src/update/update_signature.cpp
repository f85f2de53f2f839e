/*
 * Verifies Ed25519 detached signatures with OpenSSL, picks the public key to trust, and reads
 * whole files under a size cap. The unique_ptr deleters release each OpenSSL object on every
 * return path. Callers read a file and its signature with ReadWholeFile and pass them, with the
 * key from TrustedUpdatePublicKey, to VerifyUpdateSignature.
 */
#include "update/update_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

// The release signing key's public half. The private half never enters the
// source tree; it stays with whoever signs release files.
constexpr const char kBuiltInKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAbGOuQPfzNTI5it8pQ18zBuxRDlNKN2Akj+a2t8tpW6M=\n"
    "-----END PUBLIC KEY-----\n";

constexpr std::size_t kEd25519SignatureSize = 64;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

const char* BuiltInUpdatePublicKey() { return kBuiltInKey; }

std::string TrustedUpdatePublicKey(const SettingsStore& user) {
  std::string key = user.GetText(settings::kProductKey, kUpdatePublicKeySetting, "");
  // A setting of only blanks counts as absent, so it falls back to the built-in key instead of
  // failing to load as PEM.
  if (key.find_first_not_of(" \t\r\n") == std::string::npos) return kBuiltInKey;
  return key;
}

Status VerifyUpdateSignature(std::string_view data, std::string_view signature,
                             std::string_view publicKeyPem) {
  if (signature.empty()) return kSignatureMissing;
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
  if (!bio) return kOutOfMemory;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // The key is checked before the signature length, so a bad key is reported as kTrustedKeyInvalid
  // even when the signature is also the wrong size.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return kTrustedKeyInvalid;
  if (signature.size() != kEd25519SignatureSize) return kSignatureInvalid;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return kOutOfMemory;
  // Ed25519 signs the message itself with no separate digest, hence the null digest and one
  // EVP_DigestVerify call over all of `data`.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return kTrustedKeyInvalid;
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
  return ok == 1 ? kOk : kSignatureInvalid;
}

Status ReadWholeFile(const std::filesystem::path& path, std::string& out, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  std::string data;
  char buffer[65536];
  Status status = kOk;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      status = StatusFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // The limit is checked before appending: with maxBytes 4096 and a 5000-byte file, the first
    // read of 5000 bytes already exceeds it and gives kInvalidArg.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      status = kInvalidArg;
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // `out` keeps its old contents on any failure.
  if (Succeeded(status)) out = std::move(data);
  return status;
}

}  // namespace zeph
