// zeph login, zeph logout, zeph whoami: the signed-in session of the profile.
//
//   zeph login USER [--domain LABEL] [--password-stdin] [--remember-user]
//                   [--remember-password] [--auto]
//   zeph login --upload-code CODE
//   zeph logout
//   zeph whoami
//
// login signs in (account or upload code) and keeps the session in the
// credential store, where every later command finds it (see
// remote_session_context.h). The password is one line of standard input with
// --password-stdin, else asked without echo on a terminal; when USER has a
// remembered password and neither is given, that one is used. The domain is
// normalised as the login form does (login_form.h); without --domain the
// remembered domain of USER is used. The remember options mean the login
// form's boxes: --remember-user keeps USER (with the domain) in the
// credential store, --remember-password also the password (and implies
// --remember-user), --auto sets "Sign in automatically" (and implies both);
// without --remember-user a remembered USER is forgotten, as the form does
// when its box is unchecked.
//
// logout forgets the session; no request is sent. whoami prints the identity,
// the spaces of the session and the used and total space of the account.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// Each returns the process exit code; messages go to standard error.
int RunLoginCommand(CliApp& app, const std::vector<std::string>& args);
int RunLogoutCommand(CliApp& app, const std::vector<std::string>& args);
int RunWhoamiCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
