/*
 * Turns an HttpRequest into a prepared libcurl easy handle and hands it to the shared HttpIoThread
 * under this requestor's owner number. Initialize must run first: it checks the base URL, builds
 * the scheme-host-port prefix of every request URL, loads the CA file, reads proxy settings and
 * acquires the thread; before that SendRequest fails and Cancel and InFlight answer kFalse and 0.
 * Cookies, proxy and CA data sit behind mu_ and are copied once per request by BuildTransfer, so
 * changes affect later requests only. Shutdown, also run by the destructor, cancels and waits for
 * this requestor's requests before dropping the thread.
 */
#include "service/http/http_requestor.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/log_mgr.h"
#include "platform/settings_store.h"
#include "string_table.h"

namespace zeph {
namespace {

constexpr const char* kTag = "HttpRequestor";

// ASCII only: bytes outside A to Z pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool HasControlBreak(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The path without its query: queries carry the auth cookie and the
// transfer token, which never go to the log. The block upload carries them
// in a path segment ("/file/uploadblock/9.txt/a=..&t=.."): the path is also
// cut before the first segment that holds a "=".
std::string_view PathForLog(std::string_view path) {
  // Example: "/file/uploadblock/9.txt/a=x&t=y" has its first '=' in the last segment; rfind finds
  // the slash before it and the result is "/file/uploadblock/9.txt/". An '=' with no slash before
  // it gives an empty string.
  path = path.substr(0, path.find('?'));
  const std::size_t eq = path.find('=');
  if (eq == std::string_view::npos) return path;
  const std::size_t slash = path.rfind('/', eq);
  return path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
}

// Reads a whole file; false with errno kept when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out) {
  // Binary mode so the file's bytes are taken unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// Splits a CR LF (or LF) separated header block into lines; false when a
// non-empty line is not "Name: value" or holds a NUL or a lone CR.
bool SplitHeaderBlock(std::string_view block, std::vector<std::string>& lines) {
  // Empty lines are skipped, so blank lines and a trailing CR LF are allowed and the last line
  // needs no terminator. Names may hold no space or tab, and no line may hold CR, LF or NUL, so
  // each accepted line stays a single header line.
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t end = block.find('\n', i);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = end + 1;
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || HasControlBreak(line)) return false;
    if (line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) return false;
    lines.emplace_back(line);
  }
  return true;
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // Matches only when the name is followed directly by ':': "Expect:" and "Expect: x" match,
    // "Expected:" does not.
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) return true;
  }
  return false;
}

// Splits on ';', drops each piece's leading blanks and returns what follows the first piece
// starting with name= (case ignored). Example: "id=7; Path=/" with name "path" gives "/". A piece
// "a=" is skipped because it must be longer than the key, so an empty result means absent or
// empty.
std::string AttributeValue(std::string_view text, std::string_view name) {
  std::string key(name);
  key.push_back('=');
  std::size_t i = 0;
  // With <= a text ending in ';' still checks its empty last piece; once i passes the end the loop
  // stops.
  while (i <= text.size()) {
    std::size_t end = text.find(';', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(i, end - i);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    if (piece.size() > key.size() && StartsWithNoCase(piece, key)) {
      return std::string(piece.substr(key.size()));
    }
    i = end + 1;
  }
  return {};
}

}  // namespace

HttpRequestor::HttpRequestor() = default;

HttpRequestor::~HttpRequestor() { Shutdown(); }

Status HttpRequestor::Initialize(std::string_view baseUrl, const HttpRequestorOptions& options) {
  // A second call on an initialized requestor is refused.
  if (io_) return kUnexpected;
  baseUrl_.assign(baseUrl);
  CURLU* url = curl_url();
  if (!url) return kOutOfMemory;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  CURLUcode uc = curl_url_set(url, CURLUPART_URL, baseUrl_.c_str(), 0);
  if (uc == CURLUE_OK) uc = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
  if (uc == CURLUE_OK) uc = curl_url_get(url, CURLUPART_HOST, &host, 0);
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL gives none, so port is set whenever
  // this succeeds.
  if (uc == CURLUE_OK) uc = curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  Status status = kOk;
  if (uc != CURLUE_OK) {
    LogWarn(kTag, "WinHttpCrackUrl Failed: WinHttpError = %s, Url = %s", curl_url_strerror(uc), baseUrl_.c_str());
    status = kInvalidArg;
  } else {
    std::string_view s(scheme);
    secure_ = s == "https";
    host_ = host;
    long p = std::strtol(port, nullptr, 10);
    if ((!secure_ && s != "http") || host_.empty() || host_.size() > kMaxHostLength || p <= 0 || p > 65535) {
      LogWarn(kTag, "WinHttpCrackUrl Failed: WinHttpError = unsupported base URL, Url = %s", baseUrl_.c_str());
      status = kInvalidArg;
    } else {
      port_ = static_cast<std::uint16_t>(p);
      prefix_ = std::string(s) + "://" + host_ + ":" + std::to_string(port_);
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  if (Failed(status)) return status;

  options_ = options;
  status = SetCaFile(options.caFile);
  if (Failed(status)) return status;

  ProxyConfig config;
  // Without settings in the options, the user-scope store is read.
  const SettingsStore& settings = options.settings ? *options.settings : SettingsStore::ForScope(SettingsScope::kUser);
  QueryActiveUserProxyConfig(settings, config);
  LogTrace(kTag, "Host = %s, ProxyType = %u, Proxy = %s, Bypass = %s", baseUrl_.c_str(), config.accessType,
           config.proxy.c_str(), config.bypass.c_str());
  // Read once here; set_proxy can replace it later for requests built after.
  set_proxy(config);

  io_ = HttpIoThread::Acquire();
  if (!io_) {
    LogWarn(kTag, "WinHttpOpen Failed: WinHttpError = libcurl could not be set up");
    return kFail;
  }
  // The owner number keeps this requestor's requests apart on the shared thread.
  owner_ = io_->NewOwner();
  return kOk;
}

std::string HttpRequestor::authCookie() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authCookie_;
}
void HttpRequestor::set_authCookie(std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  authCookie_ = std::move(value);
}
std::string HttpRequestor::sessionCookie() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessionCookie_;
}
void HttpRequestor::set_sessionCookie(std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  sessionCookie_ = std::move(value);
}
ProxyConfig HttpRequestor::proxy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxy_;
}
void HttpRequestor::set_proxy(ProxyConfig config) {
  std::lock_guard<std::mutex> lock(mu_);
  proxy_ = std::move(config);
}
bool HttpRequestor::useProxy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return useProxy_;
}
void HttpRequestor::set_useProxy(bool use) {
  std::lock_guard<std::mutex> lock(mu_);
  useProxy_ = use;
}

Status HttpRequestor::SetCaFile(const std::string& caFile) {
  std::shared_ptr<const std::string> blob;
  // An empty path clears caBlob_, leaving libcurl's default CA setup in effect.
  if (!caFile.empty()) {
    std::string extra;
    if (!ReadWholeFile(caFile, extra)) {
      // When the stream left errno at 0, ENOENT is reported.
      int err = errno ? errno : ENOENT;
      LogWarn(kTag, "The CA file cannot be read: %s", caFile.c_str());
      return StatusFromErrno(err);
    }
    // A CA blob replaces libcurl's CA bundle file, so the blob carries the
    // system bundle too (the system CA folder stays in use either way).
    std::string system;
    if (CURL* probe = curl_easy_init()) {
      char* path = nullptr;
      // If the default bundle path is unknown or unreadable, the blob holds only a newline and the
      // extra file.
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) ReadWholeFile(path, system);
      curl_easy_cleanup(probe);
    }
    auto combined = std::make_shared<std::string>(std::move(system));
    combined->push_back('\n');
    combined->append(extra);
    blob = std::move(combined);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Shared, so transfers already built keep the previous blob alive.
  caBlob_ = std::move(blob);
  return kOk;
}

std::string HttpRequestor::CookieHeader(std::string_view authCookie, std::string_view sessionCookie) {
  std::string line;
  // No auth cookie means no Cookie line at all; the session cookie is sent only next to it, joined
  // by ';' without a space.
  if (authCookie.empty()) return line;
  line.append("Cookie: AUTH_PRO=");
  line.append(authCookie);
  if (!sessionCookie.empty()) {
    line.append(";PHPSESSID=");
    line.append(sessionCookie);
  }
  return line;
}

Status HttpRequestor::BuildTransfer(HttpRequest& request, HttpTransfer& t) const {
  bool post = request.verb == "POST";
  if (!post && request.verb != "GET") {
    LogWarn(kTag, "WinHttpOpenRequest Failed: WinHttpError = unsupported verb %s, Host = %s, Url = %s",
            request.verb.c_str(), baseUrl_.c_str(), std::string(PathForLog(request.path)).c_str());
    return kInvalidArg;
  }
  std::vector<std::string> lines;
  if (!SplitHeaderBlock(request.headers, lines)) {
    LogWarn(kTag, "WinHttpAddRequestHeaders Failed: malformed header block, Host = %s, Url = %s", baseUrl_.c_str(),
            std::string(PathForLog(request.path)).c_str());
    return kInvalidArg;
  }

  // One snapshot under the lock, so set_* calls on other threads cannot change values halfway
  // through the build.
  std::string auth, session;
  ProxyConfig proxy;
  bool useProxy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auth = authCookie_;
    session = sessionCookie_;
    proxy = proxy_;
    useProxy = useProxy_;
    t.caBlob = caBlob_;
  }
  // These values go into the Cookie line unescaped; a CR or LF would split it into extra header
  // lines.
  if (HasControlBreak(auth) || HasControlBreak(session)) {
    LogWarn(kTag, "A session cookie holds a line break; request refused: Host = %s, Url = %s", baseUrl_.c_str(),
            std::string(PathForLog(request.path)).c_str());
    return kInvalidArg;
  }

  std::string path;
  // A missing leading slash is added so the path joins the prefix correctly.
  if (request.path.empty() || request.path[0] != '/') path.push_back('/');
  path.append(request.path);
  t.logLabel = request.verb;
  t.logLabel.push_back(' ');
  t.logLabel.append(baseUrl_);
  t.logLabel.append(PathForLog(path));

  std::string cookie = CookieHeader(auth, session);
  if (cookie.empty()) {
    LogTrace(kTag, "No Cookie: %s", t.logLabel.c_str());
  } else {
    lines.push_back(std::move(cookie));
  }
  if (CurrentLanguage() == Language::Chinese) lines.emplace_back("Accept-Language:zh");
  // No "Expect: 100-continue" round trip, and no default form type on bodies
  // the caller did not type.
  if (!HasHeader(lines, "Expect")) lines.emplace_back("Expect:");
  if (post && !HasHeader(lines, "Content-Type")) lines.emplace_back("Content-Type:");
  for (const std::string& line : lines) {
    // On failure the list built so far stays in t.headerList and ~HttpTransfer frees it.
    curl_slist* next = curl_slist_append(t.headerList, line.c_str());
    if (!next) return kOutOfMemory;
    t.headerList = next;
  }

  t.easy = curl_easy_init();
  if (!t.easy) return kOutOfMemory;
  CURL* e = t.easy;
  std::string url = prefix_ + path;
  // POSTFIELDS below points into this string without copying, so the body must stay in the
  // transfer until it ends.
  t.requestBody = std::move(request.body);
  t.maxBody = request.maxBody;
  t.receiveTimeout = options_.receiveTimeout;

  bool ok = true;
  // ok latches the first failure; later setopts still run but cannot clear it.
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure_ ? "https" : "http,https"));
  set(curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent));
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList));
  set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count())));
  set(curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  if (t.caBlob) {
    // NOCOPY: the bytes stay in t.caBlob, which the transfer keeps alive.
    curl_blob blob{const_cast<char*>(t.caBlob->data()), t.caBlob->size(), CURL_BLOB_NOCOPY};
    set(curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob));
  }
  if (!useProxy) {
    set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  } else if (proxy.accessType == ProxyConfig::kNamedProxy) {
    std::string chosen = ProxyForScheme(proxy.proxy, secure_);
    // With no proxy chosen for this scheme nothing is set, leaving libcurl's own default.
    if (!chosen.empty()) {
      set(curl_easy_setopt(e, CURLOPT_PROXY, chosen.c_str()));
      std::string bypass = CurlNoProxyList(proxy.bypass);
      set(curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str()));
    }
  }
  if (post) {
    set(curl_easy_setopt(e, CURLOPT_POST, 1L));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.requestBody.data()));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size())));
  } else {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  }
  if (!ok) {
    LogWarn(kTag, "WinHttpSetOption Failed: Host = %s, Url = %s", baseUrl_.c_str(), t.logLabel.c_str());
    return kFail;
  }
  return kOk;
}

Status HttpRequestor::SendRequest(HttpRequest request, HttpCompletion completion, std::uint64_t* requestId) {
  if (!io_) {
    LogWarn(kTag, "WinHttpConnect Failed: WinHttpError = not initialized, Host = %s, Url = %s", baseUrl_.c_str(),
            std::string(PathForLog(request.path)).c_str());
    return kUnexpected;
  }
  auto t = std::make_unique<HttpTransfer>();
  Status status = BuildTransfer(request, *t);
  // A build failure returns before Submit, so the completion is never called.
  if (Failed(status)) return status;
  t->completion = std::move(completion);
  // Copied because the transfer is moved into Submit.
  std::string label = t->logLabel;
  status = io_->Submit(owner_, std::move(t), requestId);
  if (Failed(status)) {
    LogWarn(kTag, "WinHttpSendRequest Failed: hr = 0x%08X, %s", static_cast<unsigned>(status), label.c_str());
  }
  return status;
}

Status HttpRequestor::Cancel(std::uint64_t requestId) {
  if (!io_) return kFalse;
  return io_->Cancel(owner_, requestId);
}

void HttpRequestor::Shutdown() {
  // A second call returns at once, since io_ is null after the first.
  if (!io_) return;
  // After this returns no completion of this requestor runs; dropping io_ may release the last
  // hold and stop the thread.
  io_->CancelOwnerAndWait(owner_);
  io_.reset();
}

int HttpRequestor::InFlight() const { return io_ ? io_->InFlight(owner_) : 0; }

std::string HttpRequestor::GetCookieValue(const std::vector<std::string>& setCookies, std::string_view name) {
  // The first non-empty value wins, in the order the Set-Cookie headers arrived.
  for (const std::string& cookie : setCookies) {
    std::string value = AttributeValue(cookie, name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string HttpRequestor::FindHeaderValue(const std::map<std::string, std::string>& headers,
                                           std::string_view header, std::string_view attribute) {
  std::string key;
  // Lower-cased to match the keys protocolHeaders is stored under; an empty attribute returns the
  // whole value.
  for (char c : header) key.push_back(Lower(c));
  auto it = headers.find(key);
  if (it == headers.end()) return {};
  if (attribute.empty()) return it->second;
  return AttributeValue(it->second, attribute);
}

}  // namespace zeph
