// Makes the emulator's own certificate authority and a server certificate for
// 127.0.0.1 and localhost (EC P-256, SHA-256), once, in DIR/tls/. Existing files are
// reused. The private keys are written with mode 0600. Throws std::runtime_error.
#pragma once

#include <string>

namespace zeph::emulator {

struct TlsFiles {
  std::string ca_cert;      // DIR/tls/ca.pem: what the client trusts (--ca-file)
  std::string server_cert;  // DIR/tls/server.pem
  std::string server_key;   // DIR/tls/server.key
};

TlsFiles ensure_certificates(const std::string& data_dir);

}  // namespace zeph::emulator
