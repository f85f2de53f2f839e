// Session values for a remote store whose API and file requests both go to one loopback
// server (see canned_http_server.h).
#pragma once

#include <chrono>
#include <string>

#include "service/remote/velmor_data_store_remote.h"

namespace zeph::test {

inline VelmorSessionValues LoopbackSessionValues(const std::string& base, std::string authCookie,
                                                 std::string sessionCookie) {
  VelmorSessionValues v;
  v.apiBase = base;
  v.fileBase = base;
  v.authCookie = std::move(authCookie);
  v.sessionCookie = std::move(sessionCookie);
  v.options.receiveTimeout = std::chrono::seconds(10);
  return v;
}

}  // namespace zeph::test
