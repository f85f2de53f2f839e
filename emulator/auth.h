// Sessions: made by the two logins, found again from the AUTH_PRO (and, when sent,
// PHPSESSID) cookies of every later request. A session of an upload code is valid only
// while its code exists and has not expired. Thread-safe through the database lock.
#pragma once

#include <optional>

#include "call.h"

namespace zeph::emulator {

class Router;

std::optional<Session> resolve_session(Services& svc, const httplib::Request& req);
void register_auth_routes(Router& router);

}  // namespace zeph::emulator
