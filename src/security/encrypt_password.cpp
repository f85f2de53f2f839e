/*
 * Validates a new encryption password and chooses the password for each new encrypted upload.
 * EncryptPasswordChooser keeps per-run state between calls: whether the user cancelled, and an
 * optional password kept for the run. Both persist until Reset.
 */
#include "security/encrypt_password.h"

#include <utility>

namespace zeph {
namespace {

// Code points of UTF-8 text (continuation bytes are not counted).
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Counts every byte that is not of the form 10xxxxxx. For example, "é" is two bytes in UTF-8,
    // one of them a continuation byte, so it counts as one character.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

unsigned CheckNewEncryptPassword(std::string_view password, std::string_view repeated) {
  const std::size_t chars = CodePoints(password);
  // The byte limit is checked as well as the character limit; for example, 100 three-byte
  // characters pass the character limit but exceed the 256-byte limit.
  if (chars > kMaxPasswordChars || password.size() > kMaxPasswordBytes) {
    return kPasswordTooLongText;
  }
  if (chars < kMinPasswordChars) return kPasswordTooShortText;
  if (password != repeated) return kPasswordsDifferText;
  return 0;
}

EncryptPasswordChooser::EncryptPasswordChooser(ReadDefault readDefault, Ask ask)
    : readDefault_(std::move(readDefault)), ask_(std::move(ask)) {}

std::optional<std::string> EncryptPasswordChooser::Choose() {
  if (readDefault_) {
    std::optional<std::string> stored = readDefault_();
    // A stored default wins over everything else, even over a cancel earlier in the run.
    if (stored && !stored->empty()) return stored;
  }
  if (cancelled_) return std::nullopt;
  if (kept_) return kept_;
  // With no Ask callback, the default Answer has ok set to false, which is handled exactly like a
  // cancel.
  Answer answer = ask_ ? ask_() : Answer{};
  if (!answer.ok) {
    cancelled_ = true;
    return std::nullopt;
  }
  if (answer.keepForRun) kept_ = answer.password;
  return std::move(answer.password);
}

void EncryptPasswordChooser::Reset() {
  cancelled_ = false;
  kept_.reset();
}

}  // namespace zeph
