// Mail is never sent: every "sent" mail becomes one file DIR/outbox/<n>.eml with
// To/Subject headers and the body. The recipients come as one text, addresses
// separated by commas (as the user types them; blanks around them and empty entries
// are dropped), at most kMaxRecipients. An address with CR, LF, NUL, blanks or angle
// brackets, or without a single "@" inside, refuses the whole mail (no header
// injection). Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace zeph::emulator {

class Outbox {
 public:
  explicit Outbox(const std::string& data_dir);
  static constexpr std::size_t kMaxRecipients = 20;

  // The recipients of a list in the form the mail's To header gets ("a@x, b@y");
  // nothing when there are none, too many, or an invalid one.
  static std::optional<std::string> recipients(const std::string& list);
  // Returns false when there is no recipient, too many, an invalid one, or the file
  // cannot be written.
  bool send(const std::string& from, const std::string& to, const std::string& subject,
            const std::string& body);

 private:
  std::mutex mutex_;
  std::string dir_;
};

}  // namespace zeph::emulator
