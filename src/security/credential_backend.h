// Where CredentialStore keeps its entries: the Secret Service of the desktop
// session, or a file readable only by the user.
//
// An entry is identified by its target name; Put replaces an entry of the
// same target. Secrets and other fields are arbitrary bytes (UTF-8 text in
// practice).
//
// Threads: implementations are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace zeph {

struct StoredCredential {
  std::string target;
  std::string comment;
  std::string userName;
  std::string secret;
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual const char* name() const = 0;
  virtual Status Put(const StoredCredential& credential) = 0;
  // kCredentialNotFound (credential_store.h) when there is no such target.
  virtual Status Get(std::string_view target, StoredCredential* credential) const = 0;
  virtual Status Remove(std::string_view target) = 0;
  // Every entry whose target starts with `targetPrefix`, secrets included.
  virtual Status List(std::string_view targetPrefix, std::vector<StoredCredential>* out) const = 0;
};

// The file store: one file, mode 0600, rewritten atomically (temporary file,
// fsync, rename) under an advisory lock of a ".lock" file beside it, so that
// several processes of the same user may share it. The folder is created
// 0700 when missing. A file of another owner is refused (kAccessDenied); a
// looser mode is tightened to 0600 when the file is read. The first use in a
// process logs (warning) that the credentials are protected by the file's
// permissions alone.
std::unique_ptr<CredentialBackend> MakeFileCredentialBackend(std::filesystem::path file);

// The Secret Service over libsecret, or null when no secret service answers
// on the session bus: without DBUS_SESSION_BUS_ADDRESS null is returned at
// once; otherwise the bus is asked, with a one-second limit, whether
// "org.freedesktop.secrets" is running or can be started.
std::unique_ptr<CredentialBackend> MakeSecretServiceCredentialBackend();

}  // namespace zeph
