// A log sink that keeps every line written to it, for tests that check what reaches the log.
#pragma once

#include <mutex>
#include <string>

#include "core/logger.h"

namespace zeph::test {

class CapturingLogSink : public Logger {
 public:
  CapturingLogSink() : Logger(kLogTrace) {}
  void Write(const char* line) override {
    std::lock_guard lock(mu_);
    text_ += line;
    text_ += "\n";
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace zeph::test
