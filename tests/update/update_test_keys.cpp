/*
 * Makes a fresh Ed25519 key pair for each TestSigningKey with OpenSSL, exports its public half
 * once as PEM text, and signs data with the private half. ReadFile and WriteFile move whole files
 * as raw bytes. TempDir creates a unique folder under the temporary folder and removes it with all
 * contents when destroyed.
 */
#include "update/update_test_keys.h"

#include <openssl/pem.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zeph::test {

TestSigningKey::TestSigningKey() {
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &raw) != 1)
    throw std::runtime_error("key generation failed");
  EVP_PKEY_CTX_free(ctx);
  key_.reset(raw);
  BIO* bio = BIO_new(BIO_s_mem());
  // The public key is written to a memory BIO and copied out using the length BIO_get_mem_data
  // returns.
  PEM_write_bio_PUBKEY(bio, key_.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  publicPem_.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
}

std::string TestSigningKey::Sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // Ed25519 signs the message in one shot with no separate digest, so the digest argument is null
  // and EVP_DigestSign is called once. The 64-byte buffer is then trimmed to len, the size
  // actually written.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, which the tests treat as not found.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view data) {
  // Missing parent folders are created, so tests can write straight to paths such as bin/zeph400.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-update-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why a writable string buffer is passed.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form makes removal failures silent, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zeph::test
