// The rules of the login form, free of any window: what the login dialog and
// `zeph login` both apply to what the user typed.
//
// - ServiceDomainOf / NormaliseDomain / CheckAccountFields: the enterprise
//   domain label as the service wants it;
// - SignInEnabled: when the Sign-in button may be pressed;
// - RememberFlags and Toggle: the coupling of the three remember boxes;
// - FormatCredentialSecret / ParseCredentialSecret: the remembered secret;
// - InitialUser / DecideAutomaticSignIn: what the form shows when it opens;
// - RememberAfterLogin: what a successful account login leaves behind.
//
// Threads: the pure functions may be called from any thread; the others use
// thread-safe stores.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

class CredentialStore;
class SettingsStore;

// String ids of the form.
constexpr unsigned kDomainHasSchemeText = 613;    // "https://" typed in the domain
constexpr unsigned kDomainRequiredText = 614;     // plain user name without a domain
constexpr unsigned kLoggingInText = 615;          // "Logging in, please wait..."
constexpr unsigned kUploadCodeHintText = 611;
constexpr unsigned kDomainHintText = 161;

// Settings of the login, under the product key.
constexpr const char* kLastLoginUserValue = "LastLoginUser";
constexpr const char* kAutomaticLoginValue = "AutomaticLogin";
constexpr const char* kAutomaticLoginUserValue = "AutomaticLoginUser";

// The user name field holds at most this many characters.
constexpr std::size_t kMaxUserNameChars = 100;

// The service's main host and its domain, both lower case. They come from
// the service base: the main host is the base's host (with ":port" when the
// base names a port); the domain is that host without its first label when
// the host has three labels or more ("www.velmordata.example" ->
// "velmordata.example"), else the host itself (also for an IP address).
struct ServiceDomain {
  std::string mainHost;  // "www.velmordata.example" or "127.0.0.1:8443"
  std::string domain;    // "velmordata.example" or "127.0.0.1"
};
ServiceDomain ServiceDomainOf(std::string_view serviceBase);

// The domain label in `typed`, tried against four forms in this order, each
// matched against the whole text (host parts ignore case):
//   1. "https://" MAINHOST "/" LABEL
//   2. "http" "s"* "://" LABEL "." DOMAIN ["/" ...]
//   3. LABEL "." DOMAIN ["/" ...]
//   4. LABEL
// where LABEL is one or more characters other than "@". The first LABEL that
// contains neither "." DOMAIN, nor "http://", nor "https://" is the result;
// when no form gives one, `typed` is returned unchanged. Texts longer than
// 1024 bytes are returned unchanged without matching.
std::string NormaliseDomain(std::string_view typed, const ServiceDomain& service);

// After normalisation: kDomainHasSchemeText when the domain still contains
// "https://"; kDomainRequiredText when the user name has no "@" and the
// domain is empty; else 0.
unsigned CheckAccountFields(std::string_view user, std::string_view domain);

// The Sign-in button: in upload-code mode when the code is non-empty; in
// account mode when user name and password are non-empty and either the user
// name has an "@" after its first character or the domain is non-empty.
bool SignInEnabled(bool accountMode, std::string_view user, std::string_view password,
                   std::string_view domain, std::string_view uploadCode);

// The three remember boxes: "Remember my username", "Remember me" (the
// password) and "Sign in automatically". Defaults are those of a new form.
struct RememberFlags {
  bool rememberUser = true;
  bool rememberPassword = false;
  bool automatic = false;
  bool operator==(const RememberFlags&) const = default;
};
enum class RememberBox { kUser, kPassword, kAutomatic };

// The boxes after the user set `box` to `checked`:
//   user off      -> password and automatic off;
//   password on   -> user on;  password off -> automatic off;
//   automatic on  -> user and password on.
RememberFlags Toggle(RememberFlags flags, RememberBox box, bool checked);

// "PSW:" password ";DOM:" domain.
std::string FormatCredentialSecret(std::string_view password, std::string_view domain);

// What a remembered secret fills in. The last ";" splits it: when it stands
// at position 4 or later, the password is the text before it without its
// first four characters and the domain the text after it without its first
// four; otherwise nullopt (the fields stay as they were). A password may
// hold ";", a domain may not. rememberPassword is true when the password is
// non-empty.
struct CredentialFields {
  std::string password;
  std::string domain;
  bool rememberPassword = false;
};
std::optional<CredentialFields> ParseCredentialSecret(std::string_view secret);

// The user the form selects when it opens: "LastLoginUser" when it is one of
// `users`, else the first of `users`, else empty.
std::string InitialUser(const SettingsStore& settings, const std::set<std::string>& users);

// The automatic sign-in check: when "AutomaticLogin" is non-zero and
// "AutomaticLoginUser" is non-empty and one of `users`, the box is checked
// and, unless suppressed, that user signs in at once.
struct AutomaticSignIn {
  bool checkBox = false;
  bool signIn = false;
  std::string user;
};
AutomaticSignIn DecideAutomaticSignIn(const SettingsStore& settings, const std::set<std::string>& users,
                                      bool suppressed);

// After a successful account login: when `user` is non-empty, forget its
// credential when rememberUser is off, else write it with the password only
// when rememberPassword is on (else an empty one) and `typedDomain` as typed;
// then store "LastLoginUser". When automatic is on, store "AutomaticLogin" = 1
// and "AutomaticLoginUser" = user, else delete both. Failures are logged
// (never with the secret) and do not undo the login; the first is returned.
Status RememberAfterLogin(CredentialStore& credentials, SettingsStore& settings, std::string_view user,
                          std::string_view password, std::string_view typedDomain, RememberFlags flags);

}  // namespace zeph
