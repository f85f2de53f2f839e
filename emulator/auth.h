// Sessions: made by the two logins, found again from the AUTH_PRO (and, when sent,
// PHPSESSID) cookies of every later request, through the in-memory SessionCache in
// front of the sessions table. A session of an upload code is valid only while its code
// exists and has not expired (asked of the database on every request). Thread-safe
// through the cache's and the database's locks.
#pragma once

#include <optional>

#include "call.h"

namespace zeph::emulator {

class Router;

std::optional<Session> resolve_session(Services& svc, const httplib::Request& req);
void register_auth_routes(Router& router);

}  // namespace zeph::emulator
