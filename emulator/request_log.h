// One line per request, appended to DIR/requests.log:
//   TIME HOST METHOD PATH STATUS BYTES MS
// The query's secrets (values of a, t, token, code, pwd, linkpwd, password, and the
// "a=...&t=..." segment of block-upload paths) are replaced by "***".
// A line is written at once, with any that wait before it, unless the caller lets it
// wait: such lines (the chunks of a stream) are gathered and written together, at the
// latest a second later, with the next line written at once, or when the log is
// destroyed (a stop by signal ends that way). Lines keep their order.
// Thread-safe (one mutex); a background thread writes what waits every second.
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zeph::emulator {

// The path plus query with secret values masked.
std::string redact_target(std::string_view path, std::string_view query);

class RequestLog {
 public:
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  // may_wait: the line may be written later (within a second) with others.
  void write(const char* host, std::string_view method, std::string_view target, int status, std::size_t bytes,
             double ms, bool may_wait = false);

 private:
  void write_out();  // with mutex_ held
  void flusher();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int fd_ = -1;
  std::string pending_;
  std::time_t stamp_second_ = -1;
  char stamp_[32] = {};
  std::thread thread_;
};

}  // namespace zeph::emulator
