/*
 * Maps remembered users, the session record and per-account default encryption passwords onto
 * generic credentials held by one CredentialBackend, which OpenDefault picks. Each entry's target
 * is a fixed prefix followed by a user or account name, so the kinds of entry never share a
 * target, and Enumerate, which lists by the user prefix, sees only remembered users. Each call
 * checks its arguments and then forwards to the backend. Backend statuses pass through unchanged,
 * except that deleting an absent default password reports kFalse.
 */
#include "security/credential_store.h"

#include <cstdlib>
#include <cstring>

#include "core/log_mgr.h"
#include "platform/app_paths.h"

namespace zeph {
namespace {

constexpr const char* kTag = "CredentialStore";
constexpr const char* kFileName = "credentials";

// The name is appended exactly as given, with no separator or escaping; for example, prefix "P"
// and user "ann" give the target "Pann".
std::string Target(const char* prefix, std::string_view name) {
  std::string target = prefix;
  target.append(name);
  return target;
}

}  // namespace

CredentialStore::CredentialStore(std::unique_ptr<CredentialBackend> backend) : backend_(std::move(backend)) {}

CredentialStore::~CredentialStore() = default;

// The file backend is used when a profile is set or the environment variable is exactly "file".
// Otherwise the Secret Service is tried, and if its factory returns null the file backend in the
// data folder is used instead.
std::unique_ptr<CredentialStore> CredentialStore::OpenDefault() {
  const char* choice = std::getenv("ZEPH_CREDENTIAL_STORE");
  const bool forceFile = choice && std::strcmp(choice, "file") == 0;
  if (AppPaths::Profile().empty() && !forceFile) {
    if (auto backend = MakeSecretServiceCredentialBackend()) {
      LogInfo(kTag, "Stored credentials are kept by the secret service");
      return std::make_unique<CredentialStore>(std::move(backend));
    }
  }
  return std::make_unique<CredentialStore>(MakeFileCredentialBackend(AppPaths::DataDir() / kFileName));
}

const char* CredentialStore::backendName() const { return backend_->name(); }

Status CredentialStore::Write(std::string_view user, std::string_view secret) {
  // An empty secret is refused rather than stored, so Read never returns an empty secret that was
  // written through this method.
  if (user.empty() || secret.empty()) return kInvalidArg;
  StoredCredential c;
  c.target = Target(kTargetPrefix, user);
  c.comment = kComment;
  c.userName = std::string(user);
  c.secret = std::string(secret);
  return backend_->Put(c);
}

Status CredentialStore::Read(std::string_view user, std::string* secret) const {
  if (user.empty() || !secret) return kInvalidArg;
  StoredCredential c;
  Status s = backend_->Get(Target(kTargetPrefix, user), &c);
  if (Failed(s)) return s;
  *secret = std::move(c.secret);
  return kOk;
}

Status CredentialStore::Delete(std::string_view user) {
  if (user.empty()) return kInvalidArg;
  return backend_->Remove(Target(kTargetPrefix, user));
}

Status CredentialStore::Enumerate(std::set<std::string>* users) const {
  if (!users) return kInvalidArg;
  std::vector<StoredCredential> all;
  Status s = backend_->List(kTargetPrefix, &all);
  if (Failed(s)) return s;
  // The set is cleared only after List succeeds, so a failure leaves the caller's set as it was.
  // Entries with an empty user name are skipped, and duplicate names collapse into one.
  users->clear();
  for (const auto& c : all) {
    if (!c.userName.empty()) users->insert(c.userName);
  }
  return kOk;
}

Status CredentialStore::WriteSession(std::string_view user, std::string_view record) {
  // Only the record must be non-empty; an empty user is accepted and stored as the entry's user
  // name. Every session uses the same single target.
  if (record.empty()) return kInvalidArg;
  StoredCredential c;
  c.target = kSessionTarget;
  c.comment = "Session";
  c.userName = std::string(user);
  c.secret = std::string(record);
  return backend_->Put(c);
}

Status CredentialStore::ReadSession(std::string* record) const {
  if (!record) return kInvalidArg;
  StoredCredential c;
  Status s = backend_->Get(kSessionTarget, &c);
  if (Failed(s)) return s;
  *record = std::move(c.secret);
  return kOk;
}

Status CredentialStore::DeleteSession() { return backend_->Remove(kSessionTarget); }

Status CredentialStore::WriteDefaultEncryptPassword(std::string_view account, std::string_view password) {
  // An empty password deletes the stored entry instead of writing an empty secret, so "empty" and
  // "absent" read back the same.
  if (password.empty()) return DeleteDefaultEncryptPassword(account);
  StoredCredential c;
  c.target = Target(kEncryptPasswordTargetPrefix, account);
  c.comment = "DefaultEncryptPassword";
  c.userName = std::string(account);
  c.secret = std::string(password);
  return backend_->Put(c);
}

std::optional<std::string> CredentialStore::ReadDefaultEncryptPassword(std::string_view account) const {
  StoredCredential c;
  // A failed Get and an empty stored secret both give nullopt, so callers cannot tell a backend
  // error from no password.
  if (Failed(backend_->Get(Target(kEncryptPasswordTargetPrefix, account), &c)) || c.secret.empty()) {
    return std::nullopt;
  }
  return std::move(c.secret);
}

Status CredentialStore::DeleteDefaultEncryptPassword(std::string_view account) {
  Status s = backend_->Remove(Target(kEncryptPasswordTargetPrefix, account));
  // A missing entry is reported as kFalse rather than kCredentialNotFound, which separates
  // "nothing to delete" from a removal; every other status passes through unchanged.
  return s == kCredentialNotFound ? kFalse : s;
}

}  // namespace zeph
