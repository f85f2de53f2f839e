/*
 * Runs zeph decrypt. It parses the command's own options and settles the output path, rejecting
 * every path conflict before it asks for a password. It then hands the source, target and password
 * to DecryptDownloadedFile, with the interrupt flag as the cancel signal. The password is wiped
 * right after that call. The encrypted file is removed only after a successful decrypt, and not
 * with --keep. The result goes to standard output as JSON with --json; otherwise a line goes to
 * standard error unless --quiet is set.
 */
#include "cli/decrypt_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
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

// This is the string-table entry printed, together with the status code, when the decrypt returns
// kFail.
constexpr unsigned kPasswordMismatchText = 610;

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
      // An empty word after --output counts as a missing path.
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
    // A path that exists but is not a regular file, such as a folder, is reported as access
    // denied; a missing path is reported as not found.
    PrintFailure("decrypt", input, fs::exists(source, ec) ? kAccessDenied : kFileNotFound);
    return kExitFailed;
  }
  const std::optional<fs::path> unlocked = UnlockedName(source);
  fs::path target = output.empty() ? fs::path() : fs::path(output);
  // This branch runs when there is no --output, or when --output is an existing folder. For
  // docs/a.txt.lock, the default target is docs/a.txt; with --output out it is out/a.txt.
  if (target.empty() || fs::is_directory(target, ec)) {
    if (!unlocked) {
      std::fprintf(stderr,
                   "zeph decrypt: %s does not end in .lock; name the output with --output PATH\n",
                   input.c_str());
      return kExitUsage;
    }
    target = target.empty() ? *unlocked : target / unlocked->filename();
  }
  // symlink_status makes a dangling symlink at the target count as existing.
  const bool targetExists = fs::exists(fs::symlink_status(target, ec));
  // equivalent catches the same file reached under another name, such as through a symlink or a
  // different relative path.
  if (targetExists && fs::equivalent(source, target, ec)) {
    std::fprintf(stderr, "zeph decrypt: the output would replace the encrypted file itself\n");
    return kExitUsage;
  }
  if (targetExists && !overwrite) {
    PrintFailure("decrypt", target.string(), kFileExists);
    std::fprintf(stderr, "Pass --overwrite to replace it, or --output PATH.\n");
    return kExitFailed;
  }
  // Without --password-stdin the password must be asked on a terminal, so piped input is rejected
  // before anything is read.
  if (!passwordStdin && !::isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "zeph decrypt: no terminal to ask for the password; pass --password-stdin\n");
    return kExitUsage;
  }

  // Held through the decrypt too: a signal there cancels it.
  InterruptScope interrupts;
  std::string password;
  const PasswordRead read =
      passwordStdin ? ReadPasswordLine(&password)
                    : AskPassword("Password for " + source.filename().string() + ": ", &password);
  // The flag is checked as well, so that a signal during the prompt stops the command even if the
  // read itself returned.
  if (read == PasswordRead::kInterrupted || InterruptScope::flag().load()) return kExitInterrupted;
  if (read == PasswordRead::kFailed) {
    // errno is the one left by the failed read.
    PrintFailure("decrypt", "standard input", StatusFromErrno(errno));
    return kExitFailed;
  }
  if (password.empty()) {
    std::fprintf(stderr, "zeph decrypt: the password is empty\n");
    return kExitUsage;
  }

  DecryptFileOptions options;
  options.overwrite = overwrite;
  options.cancel = &InterruptScope::flag();
  Status s = DecryptDownloadedFile(source, target, password, options);
  // The password is wiped before the result is examined, so every path below runs without it.
  WipeText(password);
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
    // kFileExists is about the target, so the target is named; any other failure names the input.
    PrintFailure("decrypt", s == kFileExists ? target.string() : input, s);
    return kExitFailed;
  }
  // fs::remove returns false with no error when the file is already gone. Only a real error is
  // printed, and it leaves the exit code at success.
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
