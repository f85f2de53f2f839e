// RemoteSessionContext: how a zeph command gets the signed-in session.
//
// `zeph login` keeps the session in the credential store of the profile;
// every later command that talks to the service opens it here:
//
//   RemoteSessionContext context(app, "ls");
//   if (!context.Open()) return kExitFailed;          // not signed in (said so)
//   Status s = context.Run([&](const LoginSession& session) {
//     return ...one operation with session.authCookie / sessionCookie...;
//   });
//   if (Failed(s)) return context.Fail(subject, s);   // prints, returns 1
//
// Run repeats the operation once after signing in again when the service no
// longer accepts the session (HTTP 401): the remembered password of the
// session's user is used (`zeph login USER --remember-password`); without one
// the command says to run `zeph login`. A session made against another
// service base (--server) counts as no session.
//
// Threads: the command's thread. The operation runs on it and may block.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"
#include "security/login_session.h"

namespace zeph {
class CredentialStore;
}

namespace zeph::cli {

class CliApp;

// No session, or the service refused it and it could not be renewed.
constexpr Status kNotSignedIn = static_cast<Status>(0x800704DDu);  // ERROR_NOT_LOGGED_ON

class RemoteSessionContext {
 public:
  RemoteSessionContext(const CliApp& app, const char* command);
  ~RemoteSessionContext();
  RemoteSessionContext(const RemoteSessionContext&) = delete;
  RemoteSessionContext& operator=(const RemoteSessionContext&) = delete;

  // Loads the session. False (after printing why and what to do) when there
  // is none for this service base.
  bool Open();

  const LoginSession& session() const { return session_; }
  CredentialStore& credentials() { return *credentials_; }
  const std::string& caFile() const;

  // Runs `op`; when it fails with a refused session, signs in again (see
  // above) and runs it once more. Returns the status of the last run, or
  // kNotSignedIn when signing in again was not possible (already reported).
  Status Run(const std::function<Status(const LoginSession&)>& op);

  // Signs in again with the remembered password and stores the new session.
  // kOk, or a failure (reported on standard error).
  Status SignInAgain();

  // Prints the failure of `status` for `subject` and returns the exit code 1
  // (nothing more is printed for kNotSignedIn, which Run already reported).
  int Fail(const std::string& subject, Status status) const;

 private:
  void SayRunLogin(const char* why) const;

  const CliApp& app_;
  std::string command_;
  std::unique_ptr<CredentialStore> credentials_;
  LoginSession session_;
  bool open_ = false;
};

}  // namespace zeph::cli
