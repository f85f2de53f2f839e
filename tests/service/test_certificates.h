// Test certificates: a CA and a server certificate it signed, for 127.0.0.1
// only (no host name), written as PEM files into a folder.
#pragma once

#include <filesystem>
#include <string>

namespace zeph::testing_support {

struct TestCertificates {
  std::filesystem::path caFile;    // the CA certificate
  std::filesystem::path certFile;  // the server certificate (subject alt name IP 127.0.0.1)
  std::filesystem::path keyFile;   // the server key
};

// Makes fresh keys and certificates in `folder`. Empty paths on failure.
TestCertificates MakeTestCertificates(const std::filesystem::path& folder);

}  // namespace zeph::testing_support
