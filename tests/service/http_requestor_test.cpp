// End-to-end tests of HttpRequestor against small HTTP and HTTPS servers on
// 127.0.0.1 (ephemeral ports), run inside the test.
#include "service/http/http_requestor.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/settings_store.h"
#include "string_table.h"
#include "test_certificates.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound for every wait in these tests, so a broken requestor fails a test instead of hanging
// it.
constexpr auto kDeadline = 10s;

// What one completion delivered; `calls` counts the deliveries.
struct Outcome {
  // Manual reset keeps the event set once signalled, so a Wait that starts after the completion
  // still returns at once.
  Event done{Event::ResetMode::kManual};
  // Lets a test prove that a completion ran exactly once, even across cancel or destruction.
  std::atomic<int> calls{0};
  Status status = 0;
  HttpResponse response;
};

// The completion holds a shared_ptr to the Outcome, so the Outcome stays alive as long as the
// requestor keeps the completion. Status and response are stored before the event is set, so a
// waiter that wakes already sees them.
HttpCompletion Record(const std::shared_ptr<Outcome>& o) {
  return [o](Status status, HttpResponse response) {
    o->status = status;
    o->response = std::move(response);
    o->calls.fetch_add(1);
    o->done.Set();
  };
}

// The state the server's handlers share with the test.
struct ServerState {
  // Guards lastHeaders, lastTarget and remotePorts, which server worker threads write while the
  // test thread reads them.
  std::mutex mu;
  std::map<std::string, std::string> lastHeaders;  // of the last /echo request
  std::string lastTarget;                          // of the last request of any path
  std::vector<int> remotePorts;                    // of every /echo request
  // Set when /slow starts, so a test knows the request is in flight before it cancels or destroys
  // the requestor.
  Event slowEntered{Event::ResetMode::kManual};
  // /slow waits on this. TestServer's destructor also sets it, so stopping the server never waits
  // on a handler parked in /slow.
  Event release{Event::ResetMode::kManual};
};

// /echo records the request and answers with fixed cookies and protocol headers. /status/N answers
// with status N, /redirect sends to /final with a cookie on each hop, and /big sends 200000 bytes.
// /slow waits for release, and any other GET path records its target.
void InstallRoutes(httplib::Server& svr, ServerState& state) {
  auto echo = [&state](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(state.mu);
      state.lastHeaders.clear();
      for (const auto& [name, value] : req.headers) state.lastHeaders[name] = value;
      state.lastHeaders["@method"] = req.method;
      // The client port shows which connection carried each request, which is how connection reuse
      // is checked.
      state.remotePorts.push_back(req.remote_port);
    }
    res.set_header("Set-Cookie", "TOKEN=tok-1; path=/");
    res.set_header("Set-Cookie", "PHPSESSID=sess-2; HttpOnly");
    res.set_header("x-velmorws-idt-status", "code=2000");
    res.set_header("X-Velmorws-Idt-Stream-Id", "stream-7");
    // An empty protocol header, which the round-trip test expects to be left out of
    // protocolHeaders.
    res.set_header("x-velmorws-idt-chunk-range", "");
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  svr.Get("/echo", echo);
  svr.Post("/echo", echo);
  svr.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // A 204 carries no body, so none is set for it.
    if (res.status != 204) res.set_content("status body", "text/plain");
  });
  svr.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "TOKEN=from-redirect");
    res.set_redirect("/final");
  });
  svr.Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "OTHER=final");
    res.set_content("final", "text/plain");
  });
  svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'b'), "application/octet-stream");
  });
  svr.Get("/slow", [&state](const httplib::Request&, httplib::Response& res) {
    state.slowEntered.Set();
    // The wait is bounded, so a test that never sets release still ends.
    state.release.Wait(kDeadline);
    res.set_content("late", "text/plain");
  });
  // Registered last, so the specific routes above match first. The proxy test reads the recorded
  // target, which is the full URL when the request came through the proxy form.
  svr.Get(".*", [&state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mu);
    state.lastTarget = req.target;
    state.lastHeaders.clear();
    for (const auto& [name, value] : req.headers) state.lastHeaders[name] = value;
    res.set_content("any", "text/plain");
  });
}

// A server on 127.0.0.1 with an ephemeral port, serving on its own thread.
class TestServer {
 public:
  // Routes are installed before binding. The constructor returns only once the accept loop runs or
  // kDeadline passes.
  TestServer(std::unique_ptr<httplib::Server> svr, ServerState& state) : svr_(std::move(svr)), state_(state) {
    InstallRoutes(*svr_, state_);
    // One worker per connection: enough of them for the concurrency test,
    // whose kept-alive connections each hold one.
    svr_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Binds a free port on loopback. SetUp rejects any result not above zero.
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!svr_->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // release is set before stop(), so a handler parked in /slow returns and the workers can finish.
  // Then the listening thread is joined.
  ~TestServer() {
    state_.release.Set();
    svr_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> svr_;
  ServerState& state_;
  int port_ = -1;
  std::thread thread_;
};

// Each test gets a fresh settings file in a unique directory and its own plain HTTP server.
// server_ is declared after state_, so it is destroyed first while the handlers' state still
// exists.
class HttpRequestorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("zeph_http_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_);
    settings_ = std::make_unique<SettingsStore>(dir_ / "settings.ini");
    server_ = std::make_unique<TestServer>(std::make_unique<httplib::Server>(), state_);
    ASSERT_GT(server_->port(), 0);
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    // The server is stopped before the directory is removed, so no handler is still running
    // against the test's state.
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The five-second timeouts stay below kDeadline, so a stalled request completes with an error
  // before the test's wait gives up.
  HttpRequestorOptions Options() {
    HttpRequestorOptions o;
    o.settings = settings_.get();
    o.connectTimeout = 5s;
    o.receiveTimeout = 5s;
    return o;
  }

  // Sends `request` and waits for its completion.
  std::shared_ptr<Outcome> Run(HttpRequestor& requestor, HttpRequest request) {
    // Waits only when SendRequest accepted the request, since a refused request never calls its
    // completion.
    auto o = std::make_shared<Outcome>();
    Status s = requestor.SendRequest(std::move(request), Record(o));
    EXPECT_EQ(s, kOk);
    if (s == kOk) {
      EXPECT_TRUE(o->done.Wait(kDeadline));
    }
    return o;
  }

  // Returns a copy taken under the lock, so the caller can index it without racing the server
  // threads.
  std::map<std::string, std::string> LastHeaders() {
    std::lock_guard<std::mutex> lock(state_.mu);
    return state_.lastHeaders;
  }

  fs::path dir_;
  std::unique_ptr<SettingsStore> settings_;
  ServerState state_;
  std::unique_ptr<TestServer> server_;
  std::string base_;
};

// The scheme ignores case and must be http or https. The default port follows the scheme, and any
// path in the base is ignored. After a failed Initialize, SendRequest returns kUnexpected and
// never calls the completion.
TEST_F(HttpRequestorTest, InitializeParsesSchemeHostAndPort) {
  struct Case {
    const char* url;
    Status status;
    bool secure;
    const char* host;
    int port;
  } cases[] = {
      {"http://127.0.0.1:8080", kOk, false, "127.0.0.1", 8080},
      {"https://files.example.test:8443/ignored/path", kOk, true, "files.example.test", 8443},
      {"https://api.example.test", kOk, true, "api.example.test", 443},
      {"HTTP://api.example.test", kOk, false, "api.example.test", 80},
      {"ftp://api.example.test", kInvalidArg, false, "", 0},
      {"not a url", kInvalidArg, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequestor r;
    ASSERT_EQ(r.Initialize(c.url, Options()), c.status);
    if (c.status != kOk) {
      EXPECT_EQ(r.SendRequest({}, [](Status, HttpResponse) { ADD_FAILURE() << "completion called"; }),
                kUnexpected);
      continue;
    }
    EXPECT_EQ(r.secure(), c.secure);
    EXPECT_EQ(r.host(), c.host);
    EXPECT_EQ(r.port(), c.port);
  }
}

// Language is Chinese only for the POST, which must carry Accept-Language zh; in English no such
// header is sent. The response keeps every Set-Cookie line in order, and keeps only the non-empty
// protocol headers, keyed in lower case. The requestor adds its own User-Agent and never an Expect
// header.
TEST_F(HttpRequestorTest, RoundTripSendsHeadersAndBodyAndCollectsTheAnswer) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  r.set_authCookie("auth-1");
  r.set_sessionCookie("php-9");
  SetLanguage(Language::Chinese);
  HttpRequest post;
  post.verb = "POST";
  post.path = "/echo";
  post.headers = "Content-Type: application/x-www-form-urlencoded\r\nX-Extra: one";
  post.body = "name=a%20b&size=3";
  auto o = Run(r, std::move(post));
  SetLanguage(Language::English);

  EXPECT_EQ(o->status, kOk);
  EXPECT_EQ(o->response.httpStatus, 200);
  EXPECT_EQ(o->response.body, "POST:name=a%20b&size=3");
  EXPECT_EQ(o->response.setCookies,
            (std::vector<std::string>{"TOKEN=tok-1; path=/", "PHPSESSID=sess-2; HttpOnly"}));
  EXPECT_EQ(o->response.protocolHeaders,
            (std::map<std::string, std::string>{{"x-velmorws-idt-status", "code=2000"},
                                                {"x-velmorws-idt-stream-id", "stream-7"}}));
  EXPECT_EQ(HttpRequestor::GetCookieValue(o->response.setCookies, "token"), "tok-1");
  EXPECT_EQ(HttpRequestor::FindHeaderValue(o->response.protocolHeaders, "X-VELMORWS-IDT-STATUS", "code"), "2000");

  auto h = LastHeaders();
  EXPECT_EQ(h["Cookie"], "AUTH_PRO=auth-1;PHPSESSID=php-9");
  EXPECT_EQ(h["X-Extra"], "one");
  EXPECT_EQ(h["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(h["Accept-Language"], "zh");
  EXPECT_EQ(h["User-Agent"], HttpRequestor::kUserAgent);
  EXPECT_EQ(h.count("Expect"), 0u);

  // A GET with the auth cookie alone, in English: no session part, no language.
  r.set_sessionCookie("");
  // Request fields in order are verb, path, extra headers, body and a body cap, the cap being what
  // the /big test varies.
  auto g = Run(r, {"GET", "/echo", "", "", 0});
  EXPECT_EQ(g->status, kOk);
  EXPECT_EQ(g->response.body, "GET:");
  h = LastHeaders();
  EXPECT_EQ(h["Cookie"], "AUTH_PRO=auth-1");
  EXPECT_EQ(h.count("Accept-Language"), 0u);
}

// A session cookie alone produces no Cookie header. A body sent without a Content-Type goes out
// without one, byte for byte, NUL included.
TEST_F(HttpRequestorTest, NoCookieHeaderWithoutAuthCookieAndNoTypeOnRawBodies) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  r.set_sessionCookie("php-only");
  // Built with an explicit length, so the leading NUL byte is kept.
  std::string bytes("\x00\x01\xff raw", 7);
  auto o = Run(r, {"POST", "/echo", "x-velmor-range:bytes=0-6", bytes, 0});
  EXPECT_EQ(o->status, kOk);
  EXPECT_EQ(o->response.body, "POST:" + bytes);
  auto h = LastHeaders();
  EXPECT_EQ(h.count("Cookie"), 0u);
  EXPECT_EQ(h.count("Content-Type"), 0u);
  EXPECT_EQ(h["x-velmor-range"], "bytes=0-6");
}

// Each bad request is refused at once with kInvalidArg, and InFlight stays 0. The cases are an
// unsupported verb such as PUT, a header line without a colon, a bare CR inside the headers, and a
// cookie value holding CR LF.
TEST_F(HttpRequestorTest, MalformedRequestsAreRefusedWithoutCompletion) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  auto never = [](Status, HttpResponse) { ADD_FAILURE() << "completion called"; };
  EXPECT_EQ(r.SendRequest({"PUT", "/echo", "", "", 0}, never), kInvalidArg);
  EXPECT_EQ(r.SendRequest({"GET", "/echo", "X-A: 1\r\nno colon here", "", 0}, never), kInvalidArg);
  EXPECT_EQ(r.SendRequest({"GET", "/echo", "X-A: 1\rX-B: 2", "", 0}, never), kInvalidArg);
  r.set_authCookie("a\r\nX-Injected: 1");
  EXPECT_EQ(r.SendRequest({"GET", "/echo", "", "", 0}, never), kInvalidArg);
  EXPECT_EQ(r.InFlight(), 0);
}

// 2xx statuses other than 204 count as success. The rest become a facility code with the HTTP
// status in the low bits: 404 gives 0x804F0194, since 0x194 is 404. A 302 without Location is
// returned as the answer, not followed.
TEST_F(HttpRequestorTest, HttpStatusesMapToSuccessOrFacilityCodes) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  struct Case {
    int http;
    Status status;
  } cases[] = {
      {200, kOk},
      {201, kOk},
      {206, kOk},
      {204, static_cast<Status>(0x804F00CCu)},
      {302, static_cast<Status>(0x804F012Eu)},  // a redirect without Location is an answer
      {404, static_cast<Status>(0x804F0194u)},
      {500, static_cast<Status>(0x804F01F4u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http);
    auto o = Run(r, {"GET", "/status/" + std::to_string(c.http), "", "", 0});
    EXPECT_EQ(o->status, c.status);
    EXPECT_EQ(o->response.httpStatus, c.http);
  }
}

// The redirect is followed, and the Set-Cookie lines of both hops are collected in order, so the
// cookie set on the redirect is still found.
TEST_F(HttpRequestorTest, RedirectsAreFollowedKeepingTheirCookies) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  auto o = Run(r, {"GET", "/redirect", "", "", 0});
  EXPECT_EQ(o->status, kOk);
  EXPECT_EQ(o->response.body, "final");
  EXPECT_EQ(o->response.setCookies, (std::vector<std::string>{"TOKEN=from-redirect", "OTHER=final"}));
  EXPECT_EQ(HttpRequestor::GetCookieValue(o->response.setCookies, "TOKEN"), "from-redirect");
}

// With a cap of 1000, the body stops at or above the cap but below the full size, and the status
// is still success. A cap equal to the size gives the whole body. The /echo that follows shows
// that cutting the read did not spoil later requests.
TEST_F(HttpRequestorTest, MaximumBodyStopsReadingWithSuccess) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  auto cut = Run(r, {"GET", "/big", "", "", 1000});
  EXPECT_EQ(cut->status, kOk);
  EXPECT_GE(cut->response.body.size(), 1000u);
  EXPECT_LT(cut->response.body.size(), 200000u);
  auto exact = Run(r, {"GET", "/big", "", "", 200000});
  EXPECT_EQ(exact->status, kOk);
  EXPECT_EQ(exact->response.body.size(), 200000u);
  // Still usable afterwards.
  EXPECT_EQ(Run(r, {"GET", "/echo", "", "", 0})->status, kOk);
}

// Two requestors on the same base share connections. All three requests must arrive from one
// client port, so one kept-alive connection served them in turn.
TEST_F(HttpRequestorTest, ConnectionsAreReused) {
  HttpRequestor a, b;
  ASSERT_EQ(a.Initialize(base_, Options()), kOk);
  ASSERT_EQ(b.Initialize(base_, Options()), kOk);
  EXPECT_EQ(Run(a, {"GET", "/echo", "", "", 0})->status, kOk);
  EXPECT_EQ(Run(a, {"GET", "/echo", "", "", 0})->status, kOk);
  EXPECT_EQ(Run(b, {"GET", "/echo", "", "", 0})->status, kOk);
  std::lock_guard<std::mutex> lock(state_.mu);
  ASSERT_EQ(state_.remotePorts.size(), 3u);
  EXPECT_EQ(state_.remotePorts[0], state_.remotePorts[1]);
  EXPECT_EQ(state_.remotePorts[1], state_.remotePorts[2]);
}

TEST_F(HttpRequestorTest, TransportFailuresMapToTransportCodes) {
  // A bound socket that does not listen refuses connections.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a port, and getsockname then reads which one it chose. The
  // socket stays open until the refused request is done, so the port cannot be taken by anything
  // else.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  HttpRequestor closed;
  ASSERT_EQ(closed.Initialize(refused, Options()), kOk);
  EXPECT_EQ(Run(closed, {"GET", "/x", "", "", 0})->status, static_cast<Status>(0x804F2EFDu));  // 12029
  ::close(fd);

  HttpRequestorOptions quick = Options();
  // A 300 ms receive timeout against /slow must give the timeout code. release is set afterwards
  // so the parked handler can finish.
  quick.receiveTimeout = 300ms;
  HttpRequestor slow;
  ASSERT_EQ(slow.Initialize(base_, quick), kOk);
  auto o = Run(slow, {"GET", "/slow", "", "", 0});
  EXPECT_EQ(o->status, static_cast<Status>(0x804F2EE2u));  // 12002
  state_.release.Set();
}

// Four threads send 48 POSTs, alternating between two requestors, each with its own body. Each
// completion bumps its own counter, and the completion that brings the total to 48 sets all. Every
// request must come back with its own body echoed, and after Shutdown no completion may have run
// twice.
TEST_F(HttpRequestorTest, ManyConcurrentRequestsCompleteExactlyOnceEach) {
  constexpr int kCount = 48;
  // The test server's listen backlog is small: a burst of connections may
  // see SYN retries of a second or more.
  HttpRequestorOptions patient = Options();
  patient.connectTimeout = 30s;
  HttpRequestor a, b;
  ASSERT_EQ(a.Initialize(base_, patient), kOk);
  ASSERT_EQ(b.Initialize(base_, patient), kOk);
  // Sized once and never resized, as atomics cannot be moved.
  std::vector<std::atomic<int>> calls(kCount);
  std::atomic<int> good{0}, total{0};
  std::atomic<Status> lastFailure{kOk};
  Event all{Event::ResetMode::kManual};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < kCount; i += 4) {
        HttpRequestor& r = (i % 2) ? a : b;
        std::string body = "req-" + std::to_string(i);
        // i and body are captured by value because the completion can run after this loop
        // iteration has ended.
        Status s = r.SendRequest({"POST", "/echo", "", body, 0}, [&, i, body](Status st, HttpResponse resp) {
          calls[i].fetch_add(1);
          if (st == kOk && resp.body == "POST:" + body) {
            good.fetch_add(1);
          } else {
            lastFailure = st;
          }
          // fetch_add returns the value before the increment, so adding 1 gives this completion's
          // rank. Only the 48th sets all.
          if (total.fetch_add(1) + 1 == kCount) all.Set();
        });
        EXPECT_EQ(s, kOk);
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(all.Wait(60s));
  // Printed in hex, so a failing run shows which status broke a request.
  EXPECT_EQ(good.load(), kCount) << std::hex << static_cast<unsigned>(lastFailure.load());
  a.Shutdown();
  b.Shutdown();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
}

// Cancel ends the request once with kHttpCancelled. A second Cancel of the same id, or of an id
// never issued, returns kFalse. The server is released only afterwards, so its late answer comes
// after the cancel and must not cause a second call.
TEST_F(HttpRequestorTest, CancelEndsARequestInFlightOnce) {
  HttpRequestor r;
  ASSERT_EQ(r.Initialize(base_, Options()), kOk);
  auto o = std::make_shared<Outcome>();
  std::uint64_t id = 0;
  // The third argument receives the request's id, which Cancel takes.
  ASSERT_EQ(r.SendRequest({"GET", "/slow", "", "", 0}, Record(o), &id), kOk);
  ASSERT_TRUE(state_.slowEntered.Wait(kDeadline));
  EXPECT_EQ(r.Cancel(id), kOk);
  ASSERT_TRUE(o->done.Wait(kDeadline));
  EXPECT_EQ(o->status, kHttpCancelled);
  EXPECT_EQ(r.Cancel(id), kFalse);
  EXPECT_EQ(r.Cancel(id + 1000), kFalse);
  state_.release.Set();
  // The requestor still works, and the cancelled request never completes again.
  EXPECT_EQ(Run(r, {"GET", "/echo", "", "", 0})->status, kOk);
  r.Shutdown();
  EXPECT_EQ(o->calls.load(), 1);
}

// The requestor is destroyed on another thread, so a hang shows as a timed-out wait rather than a
// stuck test. The destructor must complete the in-flight request with kHttpCancelled before it
// returns. Once the server later answers /slow, the completion must still have run only once.
TEST_F(HttpRequestorTest, DestroyWithARequestInFlightDoesNotHang) {
  auto r = std::make_unique<HttpRequestor>();
  ASSERT_EQ(r->Initialize(base_, Options()), kOk);
  auto o = std::make_shared<Outcome>();
  ASSERT_EQ(r->SendRequest({"GET", "/slow", "", "", 0}, Record(o)), kOk);
  ASSERT_TRUE(state_.slowEntered.Wait(kDeadline));

  Event destroyed{Event::ResetMode::kManual};
  std::atomic<int> callsAtReturn{-1};
  std::thread destroyer([&] {
    r.reset();
    callsAtReturn = o->calls.load();
    destroyed.Set();
  });
  bool finished = destroyed.Wait(kDeadline);
  state_.release.Set();  // lets a hung destroyer go, so the test can end
  destroyer.join();
  ASSERT_TRUE(finished) << "destroying the requestor hung";
  EXPECT_EQ(callsAtReturn.load(), 1);  // completed, with cancel, before destruction returned
  EXPECT_EQ(o->status, kHttpCancelled);
  server_.reset();  // the server answers /slow now; nothing may reach the completion
  EXPECT_EQ(o->calls.load(), 1);
}

// The /echo completion destroys its own requestor from inside the callback. That must cancel the
// /slow request still parked on the server, and the /slow completion must run before reset
// returns.
TEST_F(HttpRequestorTest, ACompletionMayDestroyItsOwnRequestor) {
  auto r = std::make_unique<HttpRequestor>();
  ASSERT_EQ(r->Initialize(base_, Options()), kOk);
  auto slow = std::make_shared<Outcome>();
  ASSERT_EQ(r->SendRequest({"GET", "/slow", "", "", 0}, Record(slow)), kOk);
  ASSERT_TRUE(state_.slowEntered.Wait(kDeadline));
  Event done{Event::ResetMode::kManual};
  std::atomic<int> slowCallsInside{-1};
  ASSERT_EQ(r->SendRequest({"GET", "/echo", "", "", 0},
                           [&](Status, HttpResponse) {
                             r.reset();  // on the I/O thread, inside a completion
                             // Read right after reset, so it shows whether the /slow completion
                             // had already run by then.
                             slowCallsInside = slow->calls.load();
                             done.Set();
                           }),
            kOk);
  ASSERT_TRUE(done.Wait(kDeadline));
  EXPECT_EQ(slowCallsInside.load(), 1);
  EXPECT_EQ(slow->status, kHttpCancelled);
  // A new requestor works afterwards (the I/O thread is started again if it stopped).
  HttpRequestor next;
  ASSERT_EQ(next.Initialize(base_, Options()), kOk);
  EXPECT_EQ(Run(next, {"GET", "/echo", "", "", 0})->status, kOk);
}

// The saved proxy points the http entry at the test server and the https entry at port 1, and
// Initialize loads it from the settings. The request then goes to the proxy with the full URL as
// target and the original Host, so service.invalid never has to resolve. Adding *.invalid to the
// bypass list sends the request direct, where the name cannot resolve and gives 12007.
TEST_F(HttpRequestorTest, NamedProxyFromTheSettingsIsUsedUnlessBypassed) {
  ProxyConfig config;
  config.accessType = ProxyConfig::kNamedProxy;
  config.proxy = "http=127.0.0.1:" + std::to_string(server_->port()) + ";https=127.0.0.1:1";
  ASSERT_EQ(SaveProxyConfig(*settings_, config), kOk);

  HttpRequestor r;
  ASSERT_EQ(r.Initialize("http://service.invalid:8080", Options()), kOk);
  EXPECT_EQ(r.proxy(), config);
  auto o = Run(r, {"GET", "/via/proxy?x=1", "", "", 0});
  EXPECT_EQ(o->status, kOk);
  {
    std::lock_guard<std::mutex> lock(state_.mu);
    EXPECT_EQ(state_.lastTarget, "http://service.invalid:8080/via/proxy?x=1");
    EXPECT_EQ(state_.lastHeaders["Host"], "service.invalid:8080");
  }

  config.bypass = "<local>;*.invalid";
  r.set_proxy(config);
  EXPECT_EQ(Run(r, {"GET", "/direct", "", "", 0})->status, static_cast<Status>(0x804F2EE7u));  // 12007
}

// Adds a TLS server with its own state beside the plain one, using certificates generated into the
// test directory. TearDown stops it before the base class removes that directory.
class HttpsRequestorTest : public HttpRequestorTest {
 protected:
  void SetUp() override {
    HttpRequestorTest::SetUp();
    certs_ = testing_support::MakeTestCertificates(dir_);
    ASSERT_FALSE(certs_.caFile.empty());
    tls_ = std::make_unique<TestServer>(
        std::make_unique<httplib::SSLServer>(certs_.certFile.c_str(), certs_.keyFile.c_str()), tlsState_);
    ASSERT_GT(tls_->port(), 0);
  }
  void TearDown() override {
    tls_.reset();
    HttpRequestorTest::TearDown();
  }
  testing_support::TestCertificates certs_;
  ServerState tlsState_;
  std::unique_ptr<TestServer> tls_;
};

TEST_F(HttpsRequestorTest, CertificatesAreVerifiedAgainstTheSystemStoreAndTheCaFile) {
  std::string port = std::to_string(tls_->port());
  struct Case {
    const char* name;
    std::string url;
    bool withCa;
    Status status;
  } cases[] = {
      {"trusted CA", "https://127.0.0.1:" + port, true, kOk},
      {"unknown CA", "https://127.0.0.1:" + port, false, kHttpSecureFailure},
      {"name mismatch", "https://localhost:" + port, true, kHttpSecureFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestorOptions o = Options();
    if (c.withCa) o.caFile = certs_.caFile;
    HttpRequestor r;
    ASSERT_EQ(r.Initialize(c.url, o), kOk);
    r.set_authCookie("tls-auth");
    auto out = Run(r, {"GET", "/echo", "", "", 0});
    EXPECT_EQ(out->status, c.status);
    if (c.status == kOk) {
      EXPECT_EQ(out->response.body, "GET:");
      std::lock_guard<std::mutex> lock(tlsState_.mu);
      EXPECT_EQ(tlsState_.lastHeaders["Cookie"], "AUTH_PRO=tls-auth");
    }
  }

  HttpRequestor missing;
  HttpRequestorOptions o = Options();
  o.caFile = (dir_ / "no-such-ca.pem").string();
  EXPECT_EQ(missing.Initialize("https://127.0.0.1:" + port, o), kFileNotFound);
}

}  // namespace
}  // namespace zeph
