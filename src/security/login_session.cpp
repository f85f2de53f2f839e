/*
 * Performs the sign-in exchange with the service and turns its JSON answer into a LoginSession or
 * a filled LoginFailure. It also turns a session into a line-based record and back.
 * RunLoginExchange builds a form POST for the chosen mode and sends it through SendAndWait, at
 * most twice. It then maps a refused envelope through MapRefusedState and Fail, or hands an
 * accepted envelope to ReadAnswer, which fills the session and applies the service-status checks.
 * RequestSpaceUsage reuses the same blocking send with a stored session's cookies. ToRecord and
 * FromRecord share EscapeValue and UnescapeValue so that a value never spans lines.
 */
#include "security/login_session.h"

#include <future>
#include <memory>

#include "core/log_mgr.h"
#include "core/service_addresses.h"
#include "platform/mac_list.h"
#include "security/record_escape.h"
#include "service/http/http_requestor.h"
#include "service/json/json_fields.h"
#include "service/remote/error_message_table.h"
#include "service/remote/json_response.h"
#include "service/remote/remote_call.h"
#include "string_table.h"

namespace zeph {
namespace {

constexpr const char* kTag = "LoginSession";
// ToRecord writes this value and FromRecord requires it verbatim; a record with any other version,
// or with no version line, is rejected.
constexpr const char* kRecordVersion = "1";
constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded";
// Only IsSessionRefused compares with this value.
constexpr Status kHttpUnauthorized = static_cast<Status>(0x804F0191u);

struct Answer {
  Status status = kOk;
  HttpResponse response;
};

// Sends `request` and waits for its completion.
Answer SendAndWait(HttpRequestor& requestor, HttpRequest request) {
  // The completion lambda keeps the promise alive through the shared_ptr even if it runs after
  // this frame would otherwise have dropped it. future.get() then blocks the calling thread until
  // set_value runs.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  Status s = requestor.SendRequest(std::move(request), [promise](Status status, HttpResponse response) {
    promise->set_value(Answer{status, std::move(response)});
  });
  // A failed SendRequest returns its own status at once with an empty response, instead of waiting
  // on the future.
  if (Failed(s)) return Answer{s, {}};
  return future.get();
}

// The stores go through a volatile pointer so they are not dropped as dead writes before clear().
// It is used on the encoded password and on the request body that carries it.
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// A value takes one line of the file: no control characters in it.
bool IsControl(unsigned char b) { return b < 0x20; }

// Escapes '%' and every byte below 0x20, so a value holding '\n' becomes %0A and stays on its
// record line. '=' is left as it is because FromRecord splits only at the first '='.
std::string EscapeValue(std::string_view text) { return PercentEscape(text, IsControl); }

// With kKeep a stray '%' passes through literally, so a malformed escape never rejects the record.
std::string UnescapeValue(std::string_view text) {
  std::string out;
  PercentUnescape(text, &out, BadEscape::kKeep);
  return out;
}

// The id may arrive as a JSON string of decimal digits or as a JSON number; the text form is tried
// first. A missing field yields 0 through value_or.
std::uint64_t IdField(const json::Object& object, std::string_view key) {
  if (const std::string* text = json::TextField(object, key)) return json::DecimalToU64(*text);
  return json::NumberField<std::uint64_t>(object, key).value_or(0);
}

// Fills `failure` for a status; the service's own text wins when it has one.
Status Fail(Status status, std::string serviceText, bool accountMode, LoginFailure* failure) {
  failure->status = status;
  // fillProfile is set only for an account login refused with kLoginNeedsProfile; RunLoginExchange
  // then builds the profile URL from it.
  failure->fillProfile = accountMode && status == kLoginNeedsProfile;
  if (!serviceText.empty()) {
    failure->message = std::move(serviceText);
  } else if (accountMode) {
    // Account logins use the login-specific ids of LoginFailureMessageId. Upload-code logins use
    // the generic error table, falling back to kLoginFailedText.
    failure->message = LoadString(LoginFailureMessageId(status));
  } else {
    failure->message = HasErrorMessage(status) ? ErrorMessageText(status) : LoadString(kLoginFailedText);
  }
  return status;
}

// The success handling of an accepted answer.
Status ReadAnswer(const LoginRequest& request, const JsonResponse& envelope, const HttpResponse& response,
                  LoginSession* session, LoginFailure* failure) {
  // Valid only because RunLoginExchange has already routed every answer without an object to the
  // refusal path.
  const json::Object& data = *envelope.object;
  // The session is built in a local and moved into *session only on success, so *session is
  // untouched on every failure path.
  LoginSession s;
  s.rootId = IdField(data, "dirid");
  // The cookies come from the Set-Cookie headers of this HTTP answer, not from the JSON body.
  s.authCookie = HttpRequestor::GetCookieValue(response.setCookies, "AUTH_PRO");
  s.sessionCookie = HttpRequestor::GetCookieValue(response.setCookies, "PHPSESSID");
  // Upload-code login: only rootId and the cookies are kept. A dirid that reads as 0 gives
  // kServiceFailure, with the upload-code message fallback of Fail.
  if (!request.accountMode) {
    if (s.rootId == 0) return Fail(kServiceFailure, {}, false, failure);
    s.uploadCode = true;
    *session = std::move(s);
    return kOk;
  }
  s.user = request.user;
  s.domain = request.domain;
  s.secondRootId = IdField(data, "secdirid");
  s.fileSize = json::NumberField<std::uint64_t>(data, "filesize").value_or(0);
  s.subAccount = json::NumberField<std::uint64_t>(data, "issubaccount").value_or(0) != 0;
  s.serviceStatus = json::NumberField<std::uint64_t>(data, "status").value_or(0);
  s.accountClass = IdField(data, "class");
  if (const std::string* name = json::TextField(data, "name")) s.displayName = *name;
  // Status 1: the service was never bought or tried; 2: it has expired.
  if (s.serviceStatus == 1) return Fail(kLoginNoService, {}, true, failure);
  if (s.serviceStatus == 2) return Fail(kLoginExpired, {}, true, failure);
  // Sub-accounts pass with rootId 0; a main account with rootId 0 is refused. kRootIdZeroText is
  // passed as the service text, so Fail shows it instead of a table message.
  if (!s.subAccount && s.rootId == 0) {
    return Fail(kServiceFailure, LoadString(kRootIdZeroText), true, failure);
  }
  *session = std::move(s);
  return kOk;
}

}  // namespace

std::string LoginSession::Identity() const {
  // uploadCode is tested first, so an upload-code session shows the fixed label even when user is
  // set.
  if (uploadCode) return "upload code";
  if (domain.empty()) return user;
  std::string identity = user;
  identity.push_back('@');
  identity.append(domain);
  return identity;
}

// Writes every field in a fixed order, one name=value line each; for example, rootId 42 becomes
// "rootId=42\n". The cookies are written too, so the text is as sensitive as the cookies
// themselves.
std::string LoginSession::ToRecord() const {
  std::string out;
  auto line = [&out](const char* name, std::string_view value) {
    out.append(name).push_back('=');
    out.append(EscapeValue(value)).push_back('\n');
  };
  line("version", kRecordVersion);
  line("user", user);
  line("domain", domain);
  line("rootId", std::to_string(rootId));
  line("secondRootId", std::to_string(secondRootId));
  line("fileSize", std::to_string(fileSize));
  line("serviceStatus", std::to_string(serviceStatus));
  line("accountClass", std::to_string(accountClass));
  line("displayName", displayName);
  line("AUTH_PRO", authCookie);
  line("PHPSESSID", sessionCookie);
  line("subAccount", subAccount ? "1" : "0");
  line("uploadCode", uploadCode ? "1" : "0");
  line("serviceBase", serviceBase);
  line("fileBase", fileBase);
  return out;
}

// Parses line by line. Lines without '=' and unknown names are skipped, field order does not
// matter, and a later line with the same name overwrites an earlier one.
bool LoginSession::FromRecord(std::string_view text, LoginSession* session) {
  LoginSession s;
  bool versionOk = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // For a last line without '\n', nl is npos and the whole rest is consumed, which ends the
    // loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    // Only the first '=' splits name from value, so a value may itself contain '='.
    const std::string value = UnescapeValue(line.substr(eq + 1));
    if (name == "version") versionOk = value == kRecordVersion;
    else if (name == "user") s.user = value;
    else if (name == "domain") s.domain = value;
    else if (name == "rootId") s.rootId = json::DecimalToU64(value);
    else if (name == "secondRootId") s.secondRootId = json::DecimalToU64(value);
    else if (name == "fileSize") s.fileSize = json::DecimalToU64(value);
    else if (name == "serviceStatus") s.serviceStatus = json::DecimalToU64(value);
    else if (name == "accountClass") s.accountClass = json::DecimalToU64(value);
    else if (name == "displayName") s.displayName = value;
    else if (name == "AUTH_PRO") s.authCookie = value;
    else if (name == "PHPSESSID") s.sessionCookie = value;
    else if (name == "subAccount") s.subAccount = value == "1";
    else if (name == "uploadCode") s.uploadCode = value == "1";
    else if (name == "serviceBase") s.serviceBase = value;
    else if (name == "fileBase") s.fileBase = value;
  }
  // *session is left unchanged when the record is rejected.
  if (!versionOk || s.authCookie.empty()) return false;
  *session = std::move(s);
  return true;
}

std::string BuildLoginForm(std::string_view form, std::string_view user, std::string_view password,
                           std::string_view domain, std::string_view macList) {
  // The number of values passed follows the placeholders present. For example, a form with %4% but
  // no %3% gets only user and password, so the MAC list is dropped.
  const bool hasDomain = form.find("%3%") != std::string_view::npos;
  const bool hasMac = form.find("%4%") != std::string_view::npos;
  const std::string u = PercentEncodeName(user);
  // p is non-const so it can be wiped after formatting. The returned body still holds the encoded
  // password, and RunLoginExchange wipes it after sending.
  std::string p = PercentEncodeName(password);
  std::string body;
  if (hasDomain && hasMac) {
    body = FormatPlaceholders(form, {u, p, PercentEncodeName(domain), PercentEncodeName(macList)});
  } else if (hasDomain) {
    body = FormatPlaceholders(form, {u, p, PercentEncodeName(domain)});
  } else {
    body = FormatPlaceholders(form, {u, p});
  }
  Wipe(p);
  return body;
}

unsigned LoginFailureMessageId(Status status) {
  switch (static_cast<std::uint32_t>(status)) {
    case 0x8007D58Fu: return 2294;
    case 0x804F000Cu: return 2352;
    case 0x804F000Du: return 2662;
    case 0x804F000Eu: return 312;
    case 0x804F000Fu: return 313;
    default: break;
  }
  return HasErrorMessage(status) ? ErrorMessageId(status) : kLoginFailedText;
}

std::string FillProfileUrl(std::string_view serviceBase, std::string_view authCookie) {
  std::string url(serviceBase);
  url.append("/account/gotoweb/");
  url.append(authCookie);
  url.append("?src=/account/fillprofile");
  return url;
}

Status RunLoginExchange(const LoginOptions& options, const LoginRequest& request, LoginSession* session,
                        LoginFailure* failure) {
  *failure = LoginFailure{};
  HttpRequestor requestor;
  HttpRequestorOptions http;
  http.caFile = options.caFile;
  Status s = requestor.Initialize(options.serviceBase, http);
  if (Failed(s)) {
    LogError(kTag, "Cannot reach the service base %s: 0x%08X", options.serviceBase.c_str(),
             static_cast<unsigned>(s));
    // A failed initialization counts as a transport failure: serviceAnswered stays false and
    // retryLater is not set.
    return Fail(s, {}, request.accountMode, failure);
  }

  HttpRequest http_request;
  http_request.verb = "POST";
  http_request.headers = kFormContentType;
  if (request.accountMode) {
    http_request.path = ServiceAddresses::kLoginPath;
    // An injected macList callback takes the place of the platform MAC enumeration.
    const std::string macs = options.macList ? options.macList() : MacAddressList();
    http_request.body = BuildLoginForm(options.loginForm, request.user, request.password, request.domain, macs);
  } else {
    http_request.path = ServiceAddresses::kAccessCodeLoginPath;
    http_request.body = FormatPlaceholders(ServiceAddresses::kAccessCodeLoginForm,
                                           {PercentEncodeName(request.uploadCode)});
  }

  Answer answer;
  // Only transport failures loop. Any status for which Succeeded holds, including a refusal
  // carried inside the answer's body, leaves after the first attempt.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2) {
      // The second attempt starts with both requestor cookies cleared.
      requestor.set_authCookie("");
      requestor.set_sessionCookie("");
    }
    // The request is copied each time because SendAndWait consumes it by move. The original keeps
    // its body for the retry and is wiped once the loop ends.
    HttpRequest copy = http_request;
    answer = SendAndWait(requestor, std::move(copy));
    if (Succeeded(answer.status)) break;
    LogWarn(kTag, "Login attempt %d to %s failed: 0x%08X", attempt, options.serviceBase.c_str(),
            static_cast<unsigned>(answer.status));
  }
  Wipe(http_request.body);
  requestor.Shutdown();

  // Both attempts failed on the transport, so the caller is told it may retry later.
  if (Failed(answer.status)) {
    Fail(answer.status, {}, request.accountMode, failure);
    failure->retryLater = true;
    return answer.status;
  }
  failure->serviceAnswered = true;
  JsonResponse envelope;
  // A parse failure, a false result flag or a missing object all count as a refusal.
  // MapRefusedState turns the envelope's state and errmsg into a status and a message.
  if (Failed(envelope.Parse(answer.response.body)) || !envelope.result || !envelope.object) {
    std::string message;
    Status refused = MapRefusedState(envelope.state, envelope.errmsg, &message);
    if (!request.accountMode && refused == kLinkExistsState && envelope.object) {
      // The upload-code login explains this state in the "state" text itself.
      if (const std::string* text = json::TextField(*envelope.object, "state")) message = *text;
    }
    LogWarn(kTag, "Login refused by the service: state %d, 0x%08X", envelope.state,
            static_cast<unsigned>(refused));
    Fail(refused, std::move(message), request.accountMode, failure);
    if (failure->fillProfile) {
      // The profile page is reached with the cookie of this refusal.
      failure->fillProfileUrl = FillProfileUrl(
          options.serviceBase, HttpRequestor::GetCookieValue(answer.response.setCookies, "AUTH_PRO"));
    }
    failure->serviceAnswered = true;
    return refused;
  }
  LoginSession result;
  s = ReadAnswer(request, envelope, answer.response, &result, failure);
  if (Failed(s)) {
    failure->serviceAnswered = true;
    return s;
  }
  // serviceBase and fileBase come from the options, not from the answer, so a stored session
  // records where it was made.
  result.serviceBase = options.serviceBase;
  result.fileBase = options.fileBase;
  *session = std::move(result);
  LogInfo(kTag, "Signed in as %s", session->Identity().c_str());
  return kOk;
}

bool IsSessionRefused(Status status) { return status == kHttpUnauthorized; }

// Uses a fresh requestor with the stored session's base and cookies and makes no retry. A
// transport status is returned unchanged, so IsSessionRefused can test it.
Status RequestSpaceUsage(const LoginSession& session, const std::string& caFile, SpaceUsage* usage) {
  HttpRequestor requestor;
  HttpRequestorOptions http;
  http.caFile = caFile;
  Status s = requestor.Initialize(session.serviceBase, http);
  if (Failed(s)) return s;
  requestor.set_authCookie(session.authCookie);
  requestor.set_sessionCookie(session.sessionCookie);
  HttpRequest request;
  request.path = "/account/getspace";
  Answer answer = SendAndWait(requestor, std::move(request));
  requestor.Shutdown();
  if (Failed(answer.status)) return answer.status;
  JsonResponse envelope;
  if (Failed(envelope.Parse(answer.response.body)) || !envelope.result || !envelope.object) {
    std::string message;
    return MapRefusedState(envelope.state, envelope.errmsg, &message);
  }
  const json::Object& data = *envelope.object;
  // "space" must be present as text or as a number; a missing "totalspace" reads as 0.
  if (!json::TextField(data, "space") && !json::NumberField<std::uint64_t>(data, "space")) {
    return kServiceFailure;
  }
  usage->used = IdField(data, "space");
  usage->total = IdField(data, "totalspace");
  return kOk;
}

}  // namespace zeph
