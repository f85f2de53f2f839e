/*
 * Creates, on first use, a local certificate authority and a server certificate signed by it, as
 * PEM files under the data folder's tls directory. make_key and make_cert build the objects in
 * memory. write_key and write_cert then store each through a temporary file and a rename. Any
 * OpenSSL or file failure goes through check and becomes a std::runtime_error.
 */
#include "cert_maker.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace zeph::emulator {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Giving the context the issuer and subject lets key-identifier extensions be computed from the
  // right certificates. For a self-signed certificate both are the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // -1 appends the extension; X509_add_ext keeps its own copy, so the one built here is freed
  // right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                  long serial) {
  CertPtr cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  // The version field is zero-based, so 2 marks an X.509 v3 certificate, which the extensions
  // below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until 825 days after (60 * 60 * 24 * 825 = 71,280,000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zeph-emulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    // pathlen:0 lets this authority sign only end certificates, not further authorities.
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // keyid:always needs the issuer's subject key identifier, which the authority gets from the
    // "hash" entry above, so the leaf must be made after the authority.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // A null issuer_key means self-signed, so the certificate is signed with its own key.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

FILE* open_for_write(const std::string& path, bool secret) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  check(fd >= 0, "cannot write file");
  FILE* f = ::fdopen(fd, "w");
  // If fdopen fails, the raw descriptor is closed here; if it succeeds, the later fclose closes
  // it.
  if (!f) ::close(fd);
  check(f != nullptr, "fdopen");
  return f;
}

void write_cert(const std::string& path, X509* cert) {
  FILE* f = open_for_write(path + ".tmp", false);
  bool ok = PEM_write_X509(f, cert) == 1;
  // fclose flushes, so its result counts too: a failed flush fails the write even when
  // PEM_write_X509 succeeded.
  ok = std::fclose(f) == 0 && ok;
  check(ok, "write certificate");
  std::filesystem::rename(path + ".tmp", path);
}

void write_key(const std::string& path, EVP_PKEY* key) {
  FILE* f = open_for_write(path + ".tmp", true);
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = std::fclose(f) == 0 && ok;
  check(ok, "write key");
  std::filesystem::rename(path + ".tmp", path);
}

}  // namespace

TlsFiles ensure_certificates(const std::string& data_dir) {
  std::filesystem::path dir = std::filesystem::path(data_dir) / "tls";
  std::filesystem::create_directories(dir);
  TlsFiles files{(dir / "ca.pem").string(), (dir / "server.pem").string(),
                 (dir / "server.key").string()};
  // Reuse needs all three files. If any is missing, everything is regenerated, including a new
  // authority and ca.key, and clients must then trust the new ca.pem.
  if (std::filesystem::exists(files.ca_cert) && std::filesystem::exists(files.server_cert) &&
      std::filesystem::exists(files.server_key))
    return files;
  KeyPtr ca_key = make_key();
  CertPtr ca = make_cert(ca_key.get(), "zeph-emulator local CA", nullptr, nullptr, true, 1);
  KeyPtr leaf_key = make_key();
  CertPtr leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
  write_key((dir / "ca.key").string(), ca_key.get());
  write_key(files.server_key, leaf_key.get());
  write_cert(files.server_cert, leaf.get());
  write_cert(files.ca_cert, ca.get());
  return files;
}

}  // namespace zeph::emulator
