// Maps a request to its endpoint handler by the first one to three path segments
// ("file/listrandom", "idtv1/stream/open", "errorlog.php"); the remaining segments
// become Call::args. Per route: the hosts that serve it, the methods, whether a session
// is required and whether the body is url-encoded form data. The router also applies
// fault injection, catches handler failures (answering 500) and writes the request log.
// Routes are added before serving starts; dispatch is then thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "call.h"
#include "request_log.h"

namespace zeph::emulator {

enum Method : int { kGet = 1, kPost = 2, kAnyMethod = 3 };

using Handler = void (*)(Call&);

struct Route {
  int hosts = kApiHost;
  int methods = kAnyMethod;
  bool needs_session = true;
  bool form_body = true;
  Handler fn = nullptr;
  // Its request log lines may wait (up to a second) to be written with others: for
  // the chunks of a stream, which come by the thousand.
  bool batch_log = false;
};

class Router {
 public:
  Router(Services& svc, RequestLog& log) : svc_(svc), log_(log) {}
  void add(const std::string& key, Route route) { routes_[key] = route; }
  // body: the request body (read by the caller, within the size limit).
  void dispatch(int host, const httplib::Request& req, std::string_view body, httplib::Response& res);

 private:
  Services& svc_;
  RequestLog& log_;
  std::map<std::string, Route, std::less<>> routes_;
};

// Adds every endpoint family's routes.
void register_all_routes(Router& router);

}  // namespace zeph::emulator
