// Mail is never sent: every "sent" mail becomes one file DIR/outbox/<n>.eml with
// To/Subject headers and the body. Addresses with CR, LF or NUL, or without a single
// "@" inside, are refused (no header injection). Thread-safe.
#pragma once

#include <mutex>
#include <string>

namespace zeph::emulator {

class Outbox {
 public:
  explicit Outbox(const std::string& data_dir);
  static bool valid_address(const std::string& address);
  // Returns false when an address is invalid or the file cannot be written.
  bool send(const std::string& from, const std::string& to, const std::string& subject,
            const std::string& body);

 private:
  std::mutex mutex_;
  std::string dir_;
};

}  // namespace zeph::emulator
