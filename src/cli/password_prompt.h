// Reading a password for a command: one line of standard input
// (--password-stdin), or a question on the terminal with echo off.
//
// Passwords never come from the command line and are never echoed or logged.
// Ctrl-C, SIGTERM or SIGHUP during the read end it: the terminal is restored
// and the result says so.
//
// Threads: the main thread of a command only (signal dispositions are
// process-wide and restored on return).
#pragma once

#include <signal.h>

#include <atomic>
#include <string>

namespace zeph::cli {

enum class PasswordRead {
  kOk,
  kInterrupted,  // a signal ended the read: exit with 130
  kFailed,       // read error (errno is set)
};

// Routes SIGINT, SIGTERM and SIGHUP to one process-wide flag while it lives;
// system calls are interrupted (no SA_RESTART) so that a read stops. The
// outermost scope clears the flag; an inner one (the reads below make their
// own) restores the handlers of the outer one on return. A command that goes on
// after the password (a long decrypt) keeps a scope of its own around both and
// uses the flag as its cancel flag.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Set once one of the signals arrived inside a scope.
  static const std::atomic<bool>& flag();

 private:
  static constexpr int kCount = 3;
  struct sigaction old_[kCount];
};

// One line of standard input, without its line ending (LF or CR LF). Nothing
// beyond the line is consumed.
PasswordRead ReadPasswordLine(std::string* password);

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input with echo off.
PasswordRead AskPassword(const std::string& prompt, std::string* password);

// Overwrites the text's bytes and empties it.
void WipeText(std::string& text);

}  // namespace zeph::cli
