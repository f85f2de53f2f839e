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

#include <string>

namespace zeph::cli {

enum class PasswordRead {
  kOk,
  kInterrupted,  // a signal ended the read: exit with 130
  kFailed,       // read error (errno is set)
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
