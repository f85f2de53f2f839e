#include "router.h"

#include <chrono>
#include <thread>

#include "auth.h"

namespace zeph::emulator {

namespace {

// Where each path segment ends: the first starts after a leading "/", segments are
// separated by "/" (empty ones too).
std::vector<std::size_t> segment_ends(std::string_view path, std::size_t from) {
  std::vector<std::size_t> ends;
  while (true) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) {
      ends.push_back(path.size());
      return ends;
    }
    ends.push_back(slash);
    from = slash + 1;
  }
}

bool is_form(const httplib::Request& req) {
  std::string_view type = header_value(req, "Content-Type");
  return type.empty() || type.substr(0, 33) == "application/x-www-form-urlencoded";
}

// Cuts the connection after the status line and headers: the body never comes.
void drop_connection(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(
      1024, "application/octet-stream",
      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

void Router::dispatch(int host, const httplib::Request& req, std::string_view body, httplib::Response& res) {
  auto started = std::chrono::steady_clock::now();
  Call call{svc_, req, body, res, host, {}, {}, std::nullopt, {}};
  // The route key is the first one to three segments, i.e. a prefix of the path.
  std::string_view path = req.path;
  std::size_t first = path.empty() || path[0] != '/' ? 0 : 1;
  std::vector<std::size_t> ends = segment_ends(path, first);
  const Route* route = nullptr;
  std::string_view key;
  for (std::size_t n = std::min<std::size_t>(3, ends.size()); n >= 1 && !route; --n) {
    key = path.substr(first, ends[n - 1] - first);
    auto it = routes_.find(key);
    if (it != routes_.end()) {
      route = &it->second;
      for (std::size_t k = n; k < ends.size(); ++k)
        call.args.emplace_back(path.substr(ends[k - 1] + 1, ends[k] - ends[k - 1] - 1));
    }
  }
  // The range headers of this protocol are fields of the block and chunk endpoints,
  // not HTTP range requests: keep the server from slicing the answers by them. The
  // request object is the server's own mutable one, handed to us as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  bool dropped = false;
  try {
    if (!route || !(route->hosts & host)) {
      reply_http_error(call, 404, 0, "no such endpoint on this host");
    } else if (!(route->methods & (req.method == "POST" ? kPost : req.method == "GET" ? kGet : 0))) {
      reply_http_error(call, 405, 0, "method not allowed");
    } else {
      call.fault = svc_.faults.decide(key);
      if (call.fault.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(call.fault.delay_ms));
      if (call.fault.error) {
        reply_http_error(call, 503, 0, "injected fault");
      } else if (call.fault.drop) {
        drop_connection(res);
        dropped = true;
      } else {
        bool ok = true;
        if (route->needs_session) {
          call.session = resolve_session(svc_, req);
          if (!call.session) {
            reply_http_error(call, 401, 0, "not signed in");
            ok = false;
          }
        }
        if (ok && route->form_body && req.method == "POST" && !body.empty()) {
          auto form = is_form(req) ? parse_form(body) : std::nullopt;
          if (!form) {
            reply_http_error(call, 400, 0, "malformed form");
            ok = false;
          } else {
            call.form = std::move(*form);
          }
        }
        if (ok) route->fn(call);
      }
    }
  } catch (const std::exception& e) {
    res = httplib::Response();
    reply_http_error(call, 500, 0, "internal error");
    std::fprintf(stderr, "zeph-emulator: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::string_view query;
  auto q = req.target.find('?');
  if (q != std::string::npos) query = std::string_view(req.target).substr(q + 1);
  log_.write(host == kFileHost ? "file" : "api", req.method, redact_target(req.path, query),
             dropped ? -1 : res.status, res.body.size(), ms, route && route->batch_log);
}

}  // namespace zeph::emulator
