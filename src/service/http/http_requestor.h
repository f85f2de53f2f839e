// HttpRequestor: the asynchronous HTTP client of the service client, bound to
// one base URL (scheme, host, port), carrying the session cookies AUTH_PRO and
// PHPSESSID.
//
// A request is a verb ("GET" or "POST"), a path appended to the host (with
// its own query), a CR LF separated block of extra headers and a body that is
// handed over. The requestor adds the Cookie header from its two cookie
// fields, "Accept-Language:zh" when the interface language is Chinese, and its
// user agent; it collects the HTTP status, every Set-Cookie header (those of
// redirecting answers too), the four protocol headers and the body, and then
// calls the completion exactly once (see HttpCompletion):
//
// - kOk for an answer of 200, 201, 202, 203 or 206, and for an answer cut at
//   the request's maximum body;
// - 0x804F0000 + HTTP status for any other answer (redirects are followed,
//   at most 10, never from https to http; a redirect that is not followed is
//   an answer like any other);
// - 0x804F0000 + transport error number when the request failed on the way
//   (http_transport_error.h), kHttpTimeout when no byte moved for the receive
//   time-out, kHttpCancelled after Cancel or Shutdown.
//
// TLS: certificates are always verified, against the system store plus the
// CA file of the options (the "TlsCaFile" setting); there is no way to turn
// verification off. Connections are kept alive and reused between requests
// (and between requestors of the same host).
//
// Proxy: Initialize takes the ProxyConfig record of the settings
// (proxy_config.h); without one, the proxy environment variables apply.
//
// Threads: SendRequest, Cancel and the cookie and proxy accessors may be
// called from any thread (one small mutex guards the cookie fields and the
// proxy record, held only to copy them). Completions run on the process's
// HTTP I/O thread (http_io_thread.h) and must not block. Initialize and the
// destructor must not race with other calls on the same requestor.
//
// Lifetime: the destructor (or Shutdown) cancels every request in flight and
// returns only once their completions have returned; no completion of this
// requestor runs after that. It does not wait for the network. Do not destroy
// a requestor while holding a lock that its completions take.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "service/http/http_io_thread.h"
#include "service/http/http_transport_error.h"
#include "service/http/proxy_config.h"

namespace zeph {

class SettingsStore;

struct HttpRequestorOptions {
  // Extra CA certificates to trust (PEM), besides the system store; empty
  // for none. Callers pass ServiceAddresses::tlsCaFile.
  std::string caFile;
  // Name resolution, TCP connect and TLS handshake together.
  std::chrono::milliseconds connectTimeout{20000};
  // Longest time without any byte sent or received once connected.
  std::chrono::milliseconds receiveTimeout{300000};
  // Where the proxy record is read; null: the user settings of the process.
  const SettingsStore* settings = nullptr;
};

struct HttpRequest {
  std::string verb = "GET";  // "GET" or "POST"
  std::string path;          // appended to scheme://host:port; starts with "/"
  std::string headers;       // "Name: value" lines separated by CR LF; may be empty
  std::string body;          // sent as is (POST); handed over
  std::size_t maxBody = 0;   // stop reading once the body holds this many bytes; 0: no limit
};

class HttpRequestor {
 public:
  static constexpr const char* kUserAgent = "VelmordDataZYP Http Agent 1.0";
  static constexpr std::size_t kMaxHostLength = 255;

  HttpRequestor();
  ~HttpRequestor();
  HttpRequestor(const HttpRequestor&) = delete;
  HttpRequestor& operator=(const HttpRequestor&) = delete;

  // Parses `baseUrl` ("http://" or "https://", host of at most 255
  // characters, optional port; any path of it is ignored), reads the CA file
  // and the proxy record and joins the HTTP I/O thread. kInvalidArg for a URL
  // that is not http(s) or has no host; the file error for a CA file that
  // cannot be read; kUnexpected when called twice.
  Status Initialize(std::string_view baseUrl, const HttpRequestorOptions& options = {});

  const std::string& baseUrl() const { return baseUrl_; }
  bool secure() const { return secure_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

  // The cookie fields, assigned by the owner after Initialize. An empty auth
  // cookie sends no Cookie header at all.
  std::string authCookie() const;
  void set_authCookie(std::string value);
  std::string sessionCookie() const;
  void set_sessionCookie(std::string value);

  // The proxy record in force (from Initialize, or set here), and whether it
  // is applied. With useProxy false, requests go direct, ignoring the
  // environment too.
  ProxyConfig proxy() const;
  void set_proxy(ProxyConfig config);
  bool useProxy() const;
  void set_useProxy(bool use);

  // Replaces the extra CA file for the requests sent from now on.
  Status SetCaFile(const std::string& caFile);

  // Starts `request`. kOk: the completion will be called exactly once, on the
  // I/O thread, and `*requestId` (when given) names the request for Cancel.
  // A failure (not initialized, a verb other than GET/POST, a malformed
  // header line or cookie value): the completion is never called.
  Status SendRequest(HttpRequest request, HttpCompletion completion, std::uint64_t* requestId = nullptr);

  // Ends a request in flight with kHttpCancelled (see HttpIoThread::Cancel):
  // kOk when it was in flight, kFalse when unknown or finished. Never waits.
  Status Cancel(std::uint64_t requestId);

  // Cancels every request in flight and waits for their completions (see
  // Lifetime above). The requestor can send nothing afterwards.
  void Shutdown();

  // Requests whose completion has not yet returned.
  int InFlight() const;

  // "Cookie: AUTH_PRO=<auth>;PHPSESSID=<session>", or "Cookie: AUTH_PRO=<auth>"
  // when the session cookie is empty; empty when the auth cookie is empty.
  static std::string CookieHeader(std::string_view authCookie, std::string_view sessionCookie);

  // The value of cookie `name` in the first Set-Cookie string that carries a
  // non-empty one: each string is split at ";", and the first piece that
  // starts with name + "=" (ASCII case ignored, leading blanks skipped) and
  // is longer than that gives the rest. Empty when none.
  static std::string GetCookieValue(const std::vector<std::string>& setCookies, std::string_view name);

  // The protocol header `header` (any case) of `headers`; with an attribute
  // name, the value of "attribute=value" inside it (same rule as
  // GetCookieValue). Empty when absent.
  static std::string FindHeaderValue(const std::map<std::string, std::string>& headers, std::string_view header,
                                     std::string_view attribute = {});

 private:
  Status BuildTransfer(HttpRequest& request, HttpTransfer& t) const;

  std::string baseUrl_;
  std::string prefix_;  // scheme://host:port
  bool secure_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  HttpRequestorOptions options_;

  mutable std::mutex mu_;  // guards the fields below; held only to read or write them
  std::string authCookie_;
  std::string sessionCookie_;
  ProxyConfig proxy_;
  bool useProxy_ = true;
  std::shared_ptr<const std::string> caBlob_;

  std::shared_ptr<HttpIoThread> io_;
  std::uint64_t owner_ = 0;
};

}  // namespace zeph
