/*
 * Reads one password line from standard input, optionally with terminal echo turned off. While the
 * read runs, SIGINT, SIGTERM and SIGHUP set a shared atomic flag. Handlers are installed without
 * SA_RESTART, so a blocked read returns EINTR and the read loop then sees the flag. Nested
 * InterruptScopes are counted, so only the outermost one clears the flag, and each scope restores
 * the handlers it replaced.
 */
#include "cli/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace zeph::cli {
namespace {

std::atomic<bool> g_interrupted{false};
int g_depth = 0;  // scopes alive (main thread only)

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only stores to an atomic flag.
void OnSignal(int) { g_interrupted.store(true); }

PasswordRead ReadLineFrom(int fd, std::string* line) {
  WipeText(*line);
  for (;;) {
    char c;
    // Reading one byte at a time leaves any input after the newline unread.
    const ssize_t r = ::read(fd, &c, 1);
    // The flag is tested before the result, so a signal that broke the read ends it instead of
    // retrying on EINTR.
    if (g_interrupted.load()) return PasswordRead::kInterrupted;
    if (r < 0) {
      if (errno == EINTR) continue;
      return PasswordRead::kFailed;
    }
    // End of input ends the line. Immediate end of input returns kOk with an empty password.
    if (r == 0 || c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return PasswordRead::kOk;
}

}  // namespace

InterruptScope::InterruptScope() {
  static_assert(std::size(kSignals) == kCount);
  if (g_depth++ == 0) g_interrupted.store(false);
  // sa_flags stays zero, so SA_RESTART is not set.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

InterruptScope::~InterruptScope() {
  for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  --g_depth;
}

const std::atomic<bool>& InterruptScope::flag() { return g_interrupted; }

void WipeText(std::string& text) {
  // volatile keeps the zeroing stores from being optimised away. Only size() bytes are cleared.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

PasswordRead ReadPasswordLine(std::string* password) {
  InterruptScope scope;
  return ReadLineFrom(STDIN_FILENO, password);
}

PasswordRead AskPassword(const std::string& prompt, std::string* password) {
  InterruptScope scope;
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  struct termios old {};
  // tcgetattr fails when standard input is not a terminal; the line is then read with echo
  // unchanged.
  const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (haveTerm) {
    struct termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const PasswordRead result = ReadLineFrom(STDIN_FILENO, password);
  // The saved settings are restored whatever the read returned.
  if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // The Enter key was not echoed, so a newline is printed here.
  std::fprintf(stderr, "\n");
  return result;
}

}  // namespace zeph::cli
