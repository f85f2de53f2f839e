#include "cli/decrypt_command.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/text_output.h"
#include "security/encrypted_file.h"
#include "string_table.h"

namespace zeph::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: zeph decrypt FILE.lock [--password-stdin] [--output PATH] [--overwrite] [--keep]\n"
    "  --password-stdin  read the password from the first line of standard input\n"
    "  --output PATH     write the plain file to PATH (default: FILE without .lock)\n"
    "  --overwrite       replace an existing output file\n"
    "  --keep            keep the encrypted file (it is removed after a successful decrypt)\n";

constexpr unsigned kPasswordMismatchText = 610;

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted.store(true); }

// Routes SIGINT, SIGTERM and SIGHUP to the cancel flag while it lives; system
// calls are interrupted (no SA_RESTART) so that a prompt or a read stops.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~InterruptGuard() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr int kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[kCount];
};

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Reads one line from `fd` byte by byte (nothing beyond the line is taken).
// False on interrupt or read error; `line` has no line ending.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0) {
      if (errno == EINTR && !g_interrupted.load()) continue;
      return false;
    }
    if (r == 0 || c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Asks on the terminal with echo off; the terminal is restored however the
// read ends.
bool AskPassword(const std::string& file, std::string* password) {
  std::fprintf(stderr, "Password for %s: ", file.c_str());
  std::fflush(stderr);
  struct termios old {};
  const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (haveTerm) {
    struct termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = ReadLine(STDIN_FILENO, password);
  if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::fprintf(stderr, "\n");
  return ok;
}

}  // namespace

int RunDecryptCommand(CliApp& app, const std::vector<std::string>& args) {
  std::string input, output;
  bool passwordStdin = false, overwrite = false, keep = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password-stdin") passwordStdin = true;
    else if (a == "--overwrite") overwrite = true;
    else if (a == "--keep") keep = true;
    else if (a == "--help" || a == "-h") { std::printf("%s", kUsage); return kExitOk; }
    else if (a == "--output" || a == "-o") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fprintf(stderr, "zeph decrypt: --output needs a path\n%s", kUsage);
        return kExitUsage;
      }
      output = args[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "zeph decrypt: unknown option '%s'\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else if (input.empty()) input = a;
    else {
      std::fprintf(stderr, "zeph decrypt: one file at a time\n%s", kUsage);
      return kExitUsage;
    }
  }
  if (input.empty()) {
    std::fprintf(stderr, "zeph decrypt: which file?\n%s", kUsage);
    return kExitUsage;
  }

  std::error_code ec;
  const fs::path source(input);
  if (!fs::is_regular_file(source, ec)) {
    PrintFailure("decrypt", input, fs::exists(source, ec) ? kAccessDenied : kFileNotFound);
    return kExitFailed;
  }
  const std::optional<fs::path> unlocked = UnlockedName(source);
  fs::path target = output.empty() ? fs::path() : fs::path(output);
  if (target.empty() || fs::is_directory(target, ec)) {
    if (!unlocked) {
      std::fprintf(stderr,
                   "zeph decrypt: %s does not end in .lock; name the output with --output PATH\n",
                   input.c_str());
      return kExitUsage;
    }
    target = target.empty() ? *unlocked : target / unlocked->filename();
  }
  const bool targetExists = fs::exists(fs::symlink_status(target, ec));
  if (targetExists && fs::equivalent(source, target, ec)) {
    std::fprintf(stderr, "zeph decrypt: the output would replace the encrypted file itself\n");
    return kExitUsage;
  }
  if (targetExists && !overwrite) {
    PrintFailure("decrypt", target.string(), kFileExists);
    std::fprintf(stderr, "Pass --overwrite to replace it, or --output PATH.\n");
    return kExitFailed;
  }
  if (!passwordStdin && !::isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "zeph decrypt: no terminal to ask for the password; pass --password-stdin\n");
    return kExitUsage;
  }

  g_interrupted.store(false);
  InterruptGuard guard;
  std::string password;
  bool read = passwordStdin ? ReadLine(STDIN_FILENO, &password)
                            : AskPassword(source.filename().string(), &password);
  if (g_interrupted.load()) return kExitInterrupted;
  if (!read) {
    PrintFailure("decrypt", "standard input", StatusFromErrno(errno));
    return kExitFailed;
  }
  if (password.empty()) {
    std::fprintf(stderr, "zeph decrypt: the password is empty\n");
    return kExitUsage;
  }

  DecryptFileOptions options;
  options.overwrite = overwrite;
  options.cancel = &g_interrupted;
  Status s = DecryptDownloadedFile(source, target, password, options);
  Wipe(password);
  if (s == kAborted) {
    std::fprintf(stderr, "zeph decrypt: interrupted; %s was not written\n",
                 target.string().c_str());
    return kExitInterrupted;
  }
  if (s == kFail) {
    std::fprintf(stderr, "zeph decrypt: %s: %s (0x%08X)\n", input.c_str(),
                 LoadString(kPasswordMismatchText).c_str(), static_cast<unsigned>(s));
    return kExitFailed;
  }
  if (Failed(s)) {
    PrintFailure("decrypt", s == kFileExists ? target.string() : input, s);
    return kExitFailed;
  }
  if (!keep && !fs::remove(source, ec) && ec) {
    std::fprintf(stderr, "zeph decrypt: %s was decrypted but could not be removed: %s\n",
                 input.c_str(), ec.message().c_str());
  }
  if (app.options().json) {
    std::printf("{\"input\": %s, \"output\": %s, \"kept\": %s}\n", JsonQuote(input).c_str(),
                JsonQuote(target.string()).c_str(), keep ? "true" : "false");
  } else if (!app.options().quiet) {
    std::fprintf(stderr, "zeph decrypt: %s -> %s\n", input.c_str(), target.string().c_str());
  }
  return kExitOk;
}

}  // namespace zeph::cli
