// CredentialStore: the remembered users of the login, the remembered session
// and the default encryption password, kept in the user's secret store.
//
// Entries are generic credentials: a target name, a comment, a user name and
// a secret text. The remembered users are "VelmorDataSMB" + user name, with
// the comment "CredStringMap" and the secret "PSW:%s;DOM:%s" (password,
// domain; see login_form.h). The secret is stored as it is: the backend
// protects it (the Secret Service encrypts its collection; the file store is
// readable by the user alone). Other entries use targets outside the
// "VelmorDataSMB" prefix so that Enumerate never lists them:
//
//   "VelmorDataSession"                 the signed-in session of this profile
//   "VelmorDataDefaultEncrypt" + user   the default encryption password of an account
//
// Backends (credential_backend.h): the Secret Service (libsecret) when one
// answers on the session bus; otherwise, and always under a --profile folder,
// a private file in AppPaths::DataDir(). OpenDefault() chooses.
//
// Errors: kInvalidArg for an empty user name (Write also for an empty
// secret); kCredentialNotFound when the entry does not exist; a backend
// failure as its status. Nothing here logs a secret.
//
// Threads: every member may be called from any thread; the backend serialises.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "security/credential_backend.h"

namespace zeph {

// ERROR_NOT_FOUND in the status form: no such credential.
constexpr Status kCredentialNotFound = static_cast<Status>(0x80070490u);

class CredentialStore {
 public:
  static constexpr const char* kTargetPrefix = "VelmorDataSMB";
  static constexpr const char* kComment = "CredStringMap";
  static constexpr const char* kSessionTarget = "VelmorDataSession";
  static constexpr const char* kEncryptPasswordTargetPrefix = "VelmorDataDefaultEncrypt";

  explicit CredentialStore(std::unique_ptr<CredentialBackend> backend);
  ~CredentialStore();
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // The store of this process: the file store inside the profile when one is
  // set (AppPaths::Profile()) or when ZEPH_CREDENTIAL_STORE=file; else the
  // Secret Service when it answers within about a second; else the file
  // store in AppPaths::DataDir().
  static std::unique_ptr<CredentialStore> OpenDefault();

  // "secret-service" or "file".
  const char* backendName() const;

  // The remembered users.
  Status Write(std::string_view user, std::string_view secret);
  Status Read(std::string_view user, std::string* secret) const;
  Status Delete(std::string_view user);
  // The user names of every remembered user, sorted (byte order).
  Status Enumerate(std::set<std::string>* users) const;

  // The session record of login_session.h, as its text.
  Status WriteSession(std::string_view user, std::string_view record);
  Status ReadSession(std::string* record) const;
  Status DeleteSession();

  // The default encryption password of `account` (empty or absent: none).
  Status WriteDefaultEncryptPassword(std::string_view account, std::string_view password);
  std::optional<std::string> ReadDefaultEncryptPassword(std::string_view account) const;
  Status DeleteDefaultEncryptPassword(std::string_view account);

 private:
  std::unique_ptr<CredentialBackend> backend_;
};

}  // namespace zeph
