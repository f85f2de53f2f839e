/*
 * Loads the session that login stored, checks it belongs to the configured service base, and runs
 * operations with it, renewing it once when the service refuses it. Open must succeed before Run,
 * which otherwise returns kNotSignedIn. SignInAgain replaces session_ in place and rewrites the
 * stored record. Secret-bearing text (records, passwords, and the auth cookie on destruction) is
 * wiped after use.
 */
#include "cli/remote_session_context.h"

#include <cstdio>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
#include "core/log_mgr.h"
#include "security/credential_store.h"
#include "security/login_form.h"

namespace zeph::cli {
namespace {

constexpr const char* kTag = "RemoteSessionContext";

}  // namespace

RemoteSessionContext::RemoteSessionContext(const CliApp& app, const char* command)
    : app_(app), command_(command), credentials_(CredentialStore::OpenDefault()) {}

RemoteSessionContext::~RemoteSessionContext() { WipeText(session_.authCookie); }

const std::string& RemoteSessionContext::caFile() const { return app_.addresses().tlsCaFile; }

void RemoteSessionContext::SayRunLogin(const char* why) const {
  std::fprintf(stderr, "zeph %s: %s; run 'zeph login USER --domain LABEL' to sign in\n", command_.c_str(), why);
}

bool RemoteSessionContext::Open() {
  std::string record;
  Status s = credentials_->ReadSession(&record);
  if (s == kCredentialNotFound) {
    SayRunLogin("not signed in");
    return false;
  }
  if (Failed(s)) {
    PrintFailure(command_.c_str(), "the stored session", s);
    SayRunLogin("the stored session cannot be read");
    return false;
  }
  // The raw record is wiped right after parsing, whether or not parsing succeeded, so only
  // session_ keeps its contents.
  const bool ok = LoginSession::FromRecord(record, &session_);
  WipeText(record);
  if (!ok) {
    SayRunLogin("the stored session is damaged");
    return false;
  }
  // A session stored for another service base is rejected rather than sent to this one; open_
  // stays false, so Run refuses.
  if (session_.serviceBase != app_.addresses().serviceBase) {
    std::fprintf(stderr, "zeph %s: signed in to %s, not to %s\n", command_.c_str(), session_.serviceBase.c_str(),
                 app_.addresses().serviceBase.c_str());
    SayRunLogin("not signed in to this service");
    return false;
  }
  open_ = true;
  return true;
}

Status RemoteSessionContext::SignInAgain() {
  // Upload-code sessions are not renewed; the user is told to sign in again.
  if (session_.uploadCode) {
    SayRunLogin("the upload code's session has ended");
    return kNotSignedIn;
  }
  std::string secret;
  std::optional<CredentialFields> fields;
  if (!session_.user.empty() && Succeeded(credentials_->Read(session_.user, &secret))) {
    fields = ParseCredentialSecret(secret);
  }
  WipeText(secret);
  if (!fields || fields->password.empty()) {
    SayRunLogin("the session has ended and no password is remembered");
    return kNotSignedIn;
  }
  LoginRequest request;
  request.user = session_.user;
  request.password = std::move(fields->password);
  request.domain = session_.domain;
  // The session's own domain wins. The remembered domain, normalised against the service's domain,
  // is used only when the session has none.
  if (request.domain.empty() && !fields->domain.empty()) {
    request.domain = NormaliseDomain(fields->domain, ServiceDomainOf(app_.addresses().serviceBase));
  }
  LoginOptions options;
  options.serviceBase = app_.addresses().serviceBase;
  options.fileBase = app_.addresses().fileBase;
  options.caFile = app_.addresses().tlsCaFile;
  LoginSession renewed;
  LoginFailure failure;
  LogInfo(kTag, "The service refused the session of %s; signing in again", session_.Identity().c_str());
  Status s = RunLoginExchange(options, request, &renewed, &failure);
  WipeText(request.password);
  if (Failed(s)) {
    std::fprintf(stderr, "zeph %s: signing in again as %s failed: %s (0x%08X)\n", command_.c_str(),
                 session_.Identity().c_str(), failure.message.c_str(), static_cast<unsigned>(s));
    SayRunLogin("the session has ended");
    return kNotSignedIn;
  }
  std::string newRecord = renewed.ToRecord();
  s = credentials_->WriteSession(renewed.user, newRecord);
  WipeText(newRecord);
  // Failing to store the renewed session is only logged; this command still continues with the new
  // session.
  if (Failed(s)) LogWarn(kTag, "The renewed session could not be stored: 0x%08X", static_cast<unsigned>(s));
  session_ = std::move(renewed);
  return kOk;
}

// The operation runs at most twice: once with the stored session, and once more only when its
// status counts as a refused session and renewal succeeds. A second refusal is turned into
// kNotSignedIn after a message.
Status RemoteSessionContext::Run(const std::function<Status(const LoginSession&)>& op) {
  if (!open_) return kNotSignedIn;
  Status s = op(session_);
  if (!IsSessionRefused(s)) return s;
  s = SignInAgain();
  if (Failed(s)) return s;
  s = op(session_);
  if (IsSessionRefused(s)) {
    SayRunLogin("the service refused the new session");
    return kNotSignedIn;
  }
  return s;
}

int RemoteSessionContext::Fail(const std::string& subject, Status status) const {
  if (status != kNotSignedIn) PrintFailure(command_.c_str(), subject, status);
  return kExitFailed;
}

}  // namespace zeph::cli
