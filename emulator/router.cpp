#include "router.h"

#include <chrono>
#include <thread>

#include "auth.h"

namespace zeph::emulator {

namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = path.empty() || path[0] != '/' ? 0 : 1;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

bool is_form(const httplib::Request& req) {
  auto type = req.get_header_value("Content-Type");
  return type.empty() || type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

// Cuts the connection after the status line and headers: the body never comes.
void drop_connection(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(
      1024, "application/octet-stream",
      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

void Router::dispatch(int host, const httplib::Request& req, const std::string& body, httplib::Response& res) {
  auto started = std::chrono::steady_clock::now();
  Call call{svc_, req, body, res, host, {}, {}, std::nullopt, {}};
  std::vector<std::string> parts = split_path(req.path);
  const Route* route = nullptr;
  std::string key;
  for (std::size_t n = std::min<std::size_t>(3, parts.size()); n >= 1 && !route; --n) {
    key.clear();
    for (std::size_t k = 0; k < n; ++k) key += (k ? "/" : "") + parts[k];
    auto it = routes_.find(key);
    if (it != routes_.end()) {
      route = &it->second;
      call.args.assign(parts.begin() + static_cast<std::ptrdiff_t>(n), parts.end());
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
  std::string query;
  auto q = req.target.find('?');
  if (q != std::string::npos) query = req.target.substr(q + 1);
  log_.write(host == kFileHost ? "file" : "api", req.method, redact_target(req.path, query),
             dropped ? -1 : res.status, res.body.size(), ms);
}

}  // namespace zeph::emulator
