// The login exchange with the service and the session it yields.
//
// RunLoginExchange sends one login request of the chosen mode (account or
// upload code) through a fresh HttpRequestor on the service base and turns
// the answer into a LoginSession or a LoginFailure:
//
//   account:     POST kLoginPath, form kLoginForm
//                ("loginname=%1%&password=%2%&domain=%3%&macaddr=%4%")
//   upload code: POST kAccessCodeLoginPath, form kAccessCodeLoginForm ("code=%1%")
//
// The login form is filled with as many values as it has placeholders: with
// %3% and %4% user, password, domain and the MAC list; with %3% only, user,
// password and domain; else user and password. Every value is
// percent-encoded (letters and digits stay), so that a "&" or "=" in a
// password cannot change the form.
//
// At most two attempts: a transport failure (no 2xx answer) is tried once
// more with empty cookies; an answer of the service is never retried. When
// both attempts fail on the transport, LoginFailure::retryLater is set (the
// dialog signs in again by itself after kLoginRetryDelay).
//
// Threads: RunLoginExchange blocks until the exchange ends (it waits without
// a limit of its own; the requestor's time-outs apply). Call it from a worker
// thread, never from a completion of the HTTP I/O thread. Request bodies are
// never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zeph {

class HttpRequestor;

// Failure statuses of the login (besides the transport and service codes).
constexpr Status kLoginNeedsProfile = static_cast<Status>(0x8007D58Fu);   // 2294, fill the profile on the web
constexpr Status kLoginUserMissing = static_cast<Status>(0x804F000Cu);    // 2352
constexpr Status kLoginNoService = static_cast<Status>(0x804F000Du);      // 2662, service status 1
constexpr Status kLoginExpired = static_cast<Status>(0x804F000Eu);        // 312, service status 2
constexpr Status kLoginNotActivated = static_cast<Status>(0x804F000Fu);   // 313
constexpr Status kLinkExistsState = static_cast<Status>(0x80071771u);     // service state 6001
constexpr unsigned kLoginFailedText = 314;      // "User name or password is error"
constexpr unsigned kRootIdZeroText = 158;       // "Login failed, RootID == 0, ..."
constexpr std::chrono::milliseconds kLoginRetryDelay{30000};

// The signed-in session. After an upload-code login only rootId is set and
// uploadCode is true.
struct LoginSession {
  std::string user;             // as typed (account), empty for an upload code
  std::string domain;           // the normalised domain, may be empty
  std::uint64_t rootId = 0;     // "dirid": My Disk, or the upload space
  std::uint64_t secondRootId = 0;  // "secdirid": My Backup; 0 when absent
  std::uint64_t fileSize = 0;   // "filesize": storage size of the account
  std::uint64_t serviceStatus = 0;  // "status"
  std::uint64_t accountClass = 0;   // "class"; 1 opens the VEZI Space
  std::string displayName;      // "name"
  std::string authCookie;       // AUTH_PRO
  std::string sessionCookie;    // PHPSESSID
  bool subAccount = false;      // "issubaccount"
  bool uploadCode = false;      // signed in with an upload code
  std::string serviceBase;      // where the session was made
  std::string fileBase;

  // "user@domain" when a domain was given, else the user name; "upload code"
  // for an upload-code session.
  std::string Identity() const;

  // The record as text (one "name=value" line per field, values %-escaped),
  // for the credential store; and back. FromRecord fails (false) on a text
  // without a cookie or with an unknown version.
  std::string ToRecord() const;
  static bool FromRecord(std::string_view text, LoginSession* session);
};

struct LoginRequest {
  bool accountMode = true;
  std::string user;        // UTF-8
  std::string password;    // UTF-8; never logged
  std::string domain;      // already normalised
  std::string uploadCode;  // upload-code mode
};

struct LoginFailure {
  Status status = kOk;
  std::string message;       // what to show (the service's own text when it sent one)
  bool serviceAnswered = false;  // false: the transport failed
  bool retryLater = false;       // both attempts failed on the transport
  bool fillProfile = false;      // kLoginNeedsProfile: the profile page should be opened
  // That page (FillProfileUrl). It carries a session cookie: open it in the
  // browser, never print or log it.
  std::string fillProfileUrl;
};

struct LoginOptions {
  std::string serviceBase;
  std::string fileBase;
  std::string caFile;  // extra trusted CA (PEM)
  std::string loginForm = "loginname=%1%&password=%2%&domain=%3%&macaddr=%4%";
  // The MAC list of the login form; MacAddressList() when empty.
  std::function<std::string()> macList;
};

// Runs the exchange. kOk with *session filled, or the failure status with
// *failure filled (message from LoginFailureMessage or the service's text).
Status RunLoginExchange(const LoginOptions& options, const LoginRequest& request, LoginSession* session,
                        LoginFailure* failure);

// The body of the login request of `form` (see the header comment).
std::string BuildLoginForm(std::string_view form, std::string_view user, std::string_view password,
                           std::string_view domain, std::string_view macList);

// The message id of an account-login failure: 2294, 2352, 2662, 312, 313
// for their codes; else the error table's message when it has one; else 314.
unsigned LoginFailureMessageId(Status status);

// The web page that asks the user to complete the profile
// ("%s/account/gotoweb/%s?src=/account/fillprofile"). It carries the session
// cookie: open it in the browser, never print or log it.
std::string FillProfileUrl(std::string_view serviceBase, std::string_view authCookie);

// Used and total bytes of the account ("/account/getspace").
struct SpaceUsage {
  std::uint64_t used = 0;
  std::uint64_t total = 0;
};

// Sends GET /account/getspace with the session's cookies and waits for the
// answer. kOk, or the transport status (HTTP 401 when the service no longer
// knows the session), or the refused-answer status of the envelope.
Status RequestSpaceUsage(const LoginSession& session, const std::string& caFile, SpaceUsage* usage);

// True when `status` says the service no longer accepts the session (HTTP 401).
bool IsSessionRefused(Status status);

}  // namespace zeph
