// One line per request, appended to DIR/requests.log:
//   TIME HOST METHOD PATH STATUS BYTES MS
// The query's secrets (values of a, t, token, code, pwd, linkpwd, password, and the
// "a=...&t=..." segment of block-upload paths) are replaced by "***". Thread-safe.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zeph::emulator {

// The path plus query with secret values masked.
std::string redact_target(const std::string& path, const std::string& query);

class RequestLog {
 public:
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  void write(const char* host, const std::string& method, const std::string& target, int status,
             std::size_t bytes, double ms);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace zeph::emulator
