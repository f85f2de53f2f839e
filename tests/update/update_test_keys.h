// Ed25519 keys made for a test run, and helpers that sign and write files.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zeph::test {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh key pair
  // The public half as PEM text (what the "UpdatePublicKey" setting holds).
  const std::string& publicPem() const { return publicPem_; }
  // The raw 64-byte signature of `data`.
  std::string Sign(std::string_view data) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::string publicPem_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view data);

// A fresh folder under the temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zeph::test
