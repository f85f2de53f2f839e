/*
 * Implements the loopback test server: a cpp-httplib server on a background thread routes every
 * GET and POST to one handler, which records the request and replies with the current canned
 * answer. All mutable state lives in one heap State that the handler and the listening thread
 * reach by reference, and one mutex guards the answer, the last request and the counter between
 * the test thread and the server thread. The port is bound in the constructor before the thread
 * starts, so base() is usable as soon as construction returns; the destructor stops and joins the
 * thread.
 */
#include "support/canned_http_server.h"

#include <httplib.h>

#include <cctype>
#include <mutex>
#include <thread>

namespace zeph::test {
namespace {

std::string Lower(std::string text) {
  // Casting to unsigned char keeps tolower defined for bytes above 0x7F, such as those in UTF-8
  // text.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // The -1 result lets PercentDecode leave a malformed escape as it stands.
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after '%': "a%20b" gives "a b", while "%4" or "%zz" are
    // copied literally. A '+' is never turned into a blank.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::multimap<std::string, std::string> DecodeForm(const std::string& body) {
  std::multimap<std::string, std::string> form;
  std::size_t start = 0;
  // The "<=" runs the loop once more after a trailing '&', and empty fields are skipped. "a=1&&b"
  // gives a=1 and b with an empty value; an empty body gives an empty form.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string field = body.substr(start, end - start);
    if (!field.empty()) {
      std::size_t eq = field.find('=');
      // Only the first '=' splits, so "k=a=b" gives key k and value "a=b".
      form.emplace(PercentDecode(field.substr(0, eq)),
                   eq == std::string::npos ? std::string() : PercentDecode(field.substr(eq + 1)));
    }
    start = end + 1;
  }
  return form;
}

// Held through unique_ptr so its address never moves; the handler and the listening thread keep
// references to it for the server's whole life.
struct CannedHttpServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  CannedAnswer answer;
  RecordedRequest last;
  int count = 0;
};

CannedHttpServer::CannedHttpServer() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.server.set_error_handler([](const httplib::Request&, httplib::Response&) {});
  // Runs on the server thread. Holding mu for the whole request means last() and count() never see
  // a record that is half filled.
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    ++s.count;
    RecordedRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    seen.body = req.body;
    seen.contentType = req.get_header_value("Content-Type");
    // Names are stored in lower case so that header() can find them whatever case the client sent.
    for (const auto& [name, value] : req.headers) seen.headers.emplace(Lower(name), value);
    seen.form = DecodeForm(req.body);
    // Only the latest request is kept; each new one overwrites the previous record.
    s.last = std::move(seen);
    res.status = s.answer.status;
    // An empty cookie or idtStatus means the header is left out of the response entirely.
    if (!s.answer.cookie.empty()) res.set_header("Set-Cookie", s.answer.cookie);
    if (!s.answer.idtStatus.empty()) res.set_header("x-velmorws-idt-status", s.answer.idtStatus);
    res.set_content(s.answer.body, s.answer.contentType);
  };
  // The ".*" pattern sends every path to the same handler.
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  // Binding before the thread starts fixes the port first, so base() holds the right port as soon
  // as the constructor returns.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
}

CannedHttpServer::~CannedHttpServer() {
  // stop() ends listen_after_bind; the join must finish before state_ is destroyed, because the
  // thread and the handler refer to it.
  state_->server.stop();
  state_->thread.join();
}

void CannedHttpServer::Answer(CannedAnswer answer) {
  std::lock_guard lock(state_->mu);
  state_->answer = std::move(answer);
}

// contentType keeps its default, so the body goes out as JSON; cookie and idtStatus stay empty.
void CannedHttpServer::Answer(std::string body, int status) {
  CannedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  Answer(std::move(answer));
}

// Returns a copy made under the lock, so the caller's value stays unchanged when later requests
// arrive.
RecordedRequest CannedHttpServer::last() {
  std::lock_guard lock(state_->mu);
  return state_->last;
}

int CannedHttpServer::count() {
  std::lock_guard lock(state_->mu);
  return state_->count;
}

std::string CannedHttpServer::base() const {
  // port is written once in the constructor before the server thread exists, so reading it here
  // needs no lock.
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

}  // namespace zeph::test
