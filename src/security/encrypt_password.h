// The password of encrypted uploads: the rules a new password must meet, and
// the choice of the password for a new upload (stored default, else the one
// kept for this run, else ask).
//
// The stored default password is a secret: it is read through a callback so
// that it can live in the credential store (never in plain settings).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeph {

// String ids of the set-password rules.
constexpr unsigned kPasswordTooLongText = 156;    // more than 256 characters
constexpr unsigned kPasswordTooShortText = 2392;  // empty or fewer than 6 characters
constexpr unsigned kPasswordsDifferText = 2393;   // the two entries differ
constexpr unsigned kSetDefaultPasswordText = 591;
constexpr std::size_t kMinPasswordChars = 6;
constexpr std::size_t kMaxPasswordChars = 256;
// The password field of a task record holds 256 bytes of UTF-8.
constexpr std::size_t kMaxPasswordBytes = 256;

// 0 when `password` (UTF-8) with its repetition may be used, else the string
// id to show, checked in this order: too long (more than 256 characters, or
// more than 256 UTF-8 bytes, which the task record could not hold), too short
// (fewer than 6 characters), different entries. Characters are code points.
unsigned CheckNewEncryptPassword(std::string_view password, std::string_view repeated);

// Chooses the password of new encrypted uploads for one run of the program.
//
// Threads: use from one thread (the user-interface thread, or the command).
class EncryptPasswordChooser {
 public:
  // What the set-password question gave.
  struct Answer {
    bool ok = false;          // false: the user cancelled
    std::string password;     // valid per CheckNewEncryptPassword when ok
    bool keepForRun = false;  // the question's "default" box
  };
  // The stored default password, nullopt or empty when none is set.
  using ReadDefault = std::function<std::optional<std::string>()>;
  // Asks the user (set-password dialog or prompt).
  using Ask = std::function<Answer()>;

  EncryptPasswordChooser(ReadDefault readDefault, Ask ask);

  // The password for a new encrypted upload, or nullopt when the upload is
  // not to be created: the stored default when set; else, after a cancel in
  // this run, nullopt without asking; else the password kept for this run;
  // else the answer to the question (a cancel is remembered).
  std::optional<std::string> Choose();

  // Forgets the cancel and the kept password (a new transfer started by the user).
  void Reset();

 private:
  ReadDefault readDefault_;
  Ask ask_;
  bool cancelled_ = false;
  std::optional<std::string> kept_;
};

}  // namespace zeph
