/*
 * Implements update check, update install, the replace step that the downloaded copy runs, and
 * network-check. Check and install both ask a VelmorDataAutoUpdater for the available version.
 * Install then downloads the new program, closes logging and starts the copy with the installed
 * path. The copy comes back in through RunUpdateCommand with that absolute path as its only
 * argument and runs RunReplace. Network-check runs the diagnosis on its worker while this thread
 * waits in 100 ms slices for SIGINT or SIGTERM and turns either one into a cancel.
 */
#include "cli/update_commands.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/text_output.h"
#include "core/log_config.h"
#include "core/start_up.h"
#include "platform/app_paths.h"
#include "platform/event.h"
#include "platform/program_version.h"
#include "platform/settings_store.h"
#include "update/network_diagnosis.h"
#include "update/update_signature.h"
#include "update/velmor_data_auto_updater.h"
#include "update/velmor_diagnosis_dll_thunk.h"

namespace zeph::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateUsage =
    "Usage: zeph update check      show the installed and the available version\n"
    "       zeph update install    download, verify and install the available version\n";
constexpr const char* kNetworkCheckUsage =
    "Usage: zeph network-check [--no-update]\n"
    "  --no-update   use the installed diagnosis library without looking for a newer one\n";

// Only the CA file is taken from the app's addresses; every other updater option keeps its
// default.
AutoUpdaterOptions UpdaterOptions(const CliApp& app) {
  AutoUpdaterOptions options;
  options.caFile = app.addresses().tlsCaFile;
  return options;
}

// These three statuses come from signature checking; both the update messages and the
// network-check messages use them to pick their wording.
bool IsSignatureFailure(Status s) {
  return s == kSignatureMissing || s == kSignatureInvalid || s == kTrustedKeyInvalid;
}

// Each signature status gets its own message that says the update was refused; every other status
// goes through the common PrintFailure text.
void PrintUpdateFailure(const char* what, Status s) {
  if (s == kSignatureMissing)
    std::fprintf(stderr, "zeph update: %s: the download has no signature; update refused (0x%08X)\n", what,
                 static_cast<unsigned>(s));
  else if (s == kSignatureInvalid)
    std::fprintf(stderr,
                 "zeph update: %s: the download is not signed by a trusted key; update refused (0x%08X)\n",
                 what, static_cast<unsigned>(s));
  else if (s == kTrustedKeyInvalid)
    std::fprintf(stderr, "zeph update: %s: the setting %s is not an Ed25519 public key (PEM) (0x%08X)\n", what,
                 kUpdatePublicKeySetting, static_cast<unsigned>(s));
  else
    PrintFailure("update", what, s);
}

// The words that put the downloaded copy in the same profile and language.
std::vector<std::string> LeadingArgs(const CliOptions& options) {
  std::vector<std::string> args;
  if (!options.profile.empty()) {
    args.emplace_back("--profile");
    // Made absolute against this process's working directory, so a relative "work" run from "/srv"
    // becomes "/srv/work" for the copy, whatever directory the copy runs in.
    args.push_back(fs::absolute(options.profile).string());
  }
  if (!options.lang.empty()) {
    args.emplace_back("--lang");
    args.push_back(options.lang);
  }
  return args;
}

std::string Version(UpdateVersion v) { return FormatUpdateVersion(v); }

int RunCheck(CliApp& app) {
  VelmorDataAutoUpdater updater(app.addresses().serviceBase, UpdaterOptions(app));
  UpdateVersion available = 0;
  std::string description;
  // A failed status stops here; kOk means a newer version exists, and any other success (kFalse in
  // RunInstall) means none does.
  const Status s = updater.CheckForUpdate(available, description, nullptr);
  if (Failed(s)) {
    PrintUpdateFailure("the update description could not be read", s);
    return kExitFailed;
  }
  // Only kOk counts as newer; any other success is reported as up to date, and exit 0 follows
  // either way.
  const bool newer = s == kOk;
  if (app.options().json) {
    // Every string value passes through JsonQuote; updateAvailable is a bare JSON boolean.
    std::printf("{\"installed\": %s, \"available\": %s, \"updateAvailable\": %s, \"description\": %s}\n",
                JsonQuote(ProgramVersion()).c_str(), JsonQuote(Version(available)).c_str(),
                newer ? "true" : "false", JsonQuote(description).c_str());
  } else {
    std::printf("Installed version: %s\nAvailable version: %s\n", ProgramVersion(), Version(available).c_str());
    if (newer) {
      std::printf("An update is available; run 'zeph update install'.\n");
      if (!description.empty()) std::printf("Information: %s\n", description.c_str());
    } else {
      std::printf("zeph is up to date.\n");
    }
  }
  return kExitOk;
}

int RunInstall(CliApp& app) {
  VelmorDataAutoUpdater updater(app.addresses().serviceBase, UpdaterOptions(app));
  UpdateVersion available = 0;
  std::string description;
  Status s = updater.CheckForUpdate(available, description, nullptr);
  if (Failed(s)) {
    PrintUpdateFailure("the update description could not be read", s);
    return kExitFailed;
  }
  // No newer version: the message goes to standard output and the exit is 0.
  if (s == kFalse) {
    std::printf("zeph is up to date (installed %s, available %s).\n", ProgramVersion(),
                Version(available).c_str());
    return kExitOk;
  }
  if (!app.options().quiet) std::fprintf(stderr, "Downloading version %s...\n", Version(available).c_str());
  fs::path copy;
  s = updater.DownloadNewProgram(copy, nullptr);
  if (Failed(s)) {
    PrintUpdateFailure("the new program could not be downloaded", s);
    return kExitFailed;
  }
  fs::path installed;
  // The installed program's path, which the copy will replace; it goes to the copy as its only
  // command word.
  updater.GetTargetPath(installed);
  // Flushed so that everything printed so far has been written before logging shuts down and the
  // copy starts.
  std::fflush(stdout);
  std::fflush(stderr);
  // The copy takes this process's place; the log files must be closed first.
  ShutdownLogging();
  // Every path after this call counts as failure: the download folder is removed, the status is
  // printed and kExitFailed is returned.
  s = VelmorDataAutoUpdater::StartUpdateCopy(copy, installed, LeadingArgs(app.options()), true);
  std::error_code ec;
  // Removes the whole folder that holds the download; errors are collected in `ec` and ignored.
  fs::remove_all(copy.parent_path(), ec);
  PrintFailure("update", "the downloaded program could not be started", s);
  return kExitFailed;
}

// The downloaded copy's side: replaces the program at `installed` with this
// program file, reports the result and removes its own temporary folder.
int RunReplace(CliApp& app, const std::string& installed) {
  std::error_code ec;
  // Reads the path of the running program file through the /proc/self/exe link; on failure the
  // path is empty and `ec` holds the reason.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (self.empty()) {
    PrintFailure("update", "this program's file is unknown", StatusFromErrno(ec.value()));
    return kExitFailed;
  }
  SettingsStore& user = SettingsStore::ForScope(SettingsScope::kUser);
  const Status s = RunUpdateMode(self, installed, user);
  // This command reports the result itself; it is not left for the desktop program's next start.
  TakeAutoUpdateResult(user);
  // rfind at position 0 is a prefix test. Only a program whose folder name starts with
  // "zeph-update-" deletes itself and then that folder, whether or not the replacement worked.
  if (self.parent_path().filename().string().rfind("zeph-update-", 0) == 0) {
    fs::remove(self, ec);
    fs::remove(self.parent_path(), ec);
  }
  if (Failed(s)) {
    PrintFailure("update", installed + " could not be replaced", s);
    return kExitFailed;
  }
  std::printf("Updated %s to version %s.\n", installed.c_str(), ProgramVersion());
  return kExitOk;
}

}  // namespace

// Each form takes exactly one argument; a single argument starting with '/' is the copy's replace
// form, and anything else prints the usage to standard error.
int RunUpdateCommand(CliApp& app, const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUpdateUsage, stdout);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "check") return RunCheck(app);
  if (args.size() == 1 && args[0] == "install") return RunInstall(app);
  if (args.size() == 1 && !args[0].empty() && args[0][0] == '/') return RunReplace(app, args[0]);
  std::fputs(kUpdateUsage, stderr);
  return kExitUsage;
}

int RunNetworkCheckCommand(CliApp& app, const std::vector<std::string>& args) {
  NetworkDiagnosisOptions options;
  // Words are read in order, so "--bad --help" fails on the first word, while "--help --bad"
  // prints help.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kNetworkCheckUsage, stdout);
      return kExitOk;
    }
    if (a != "--no-update") {
      std::fputs(kNetworkCheckUsage, stderr);
      return kExitUsage;
    }
    options.updateLibrary = false;
  }
  options.serviceBase = app.addresses().serviceBase;
  options.updater = UpdaterOptions(app);
  // The data folder is also where the messages below say the library was looked for.
  options.folder = AppPaths::DataDir();

  // The check runs on its worker; this thread takes Ctrl-C (blocked here and
  // inherited blocked by the worker) and turns it into a cancel.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  // Manual-reset, so after the callback sets it the loop sees it as set on every later check.
  Event done(Event::ResetMode::kManual);
  DiagnosisOutcome outcome;
  bool interrupted = false;
  {
    NetworkDiagnosis diagnosis(options);
    if (!app.options().quiet) std::fprintf(stderr, "Checking the network connection...\n");
    // The callback captures by reference; the loop below does not leave this scope until `done` is
    // set, so `outcome` and `done` are still alive when it runs.
    diagnosis.Start([&](const DiagnosisOutcome& o) {
      outcome = o;
      done.Set();
    });
    // With no signal, sigtimedwait returns after 100 ms, so `done` is checked about ten times a
    // second.
    const timespec slice{0, 100 * 1000 * 1000};
    while (!done.IsSet()) {
      const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
      // After a cancel the loop keeps waiting, because the worker still has to deliver an outcome
      // through the callback.
      if (sig == SIGINT || sig == SIGTERM) {
        interrupted = true;
        diagnosis.Cancel();
      }
    }
  }
  // The old mask comes back only after the diagnosis object has been destroyed at the end of the
  // block above.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (outcome.status == kOk) {
    std::printf("%s\n", outcome.text.c_str());
    if (!outcome.report.empty()) std::printf("%s\n", outcome.report.c_str());
    return kExitOk;
  }
  // kFileNotFound means no usable library; loadStatus then tells a missing library, an untrusted
  // signature and any other load failure apart.
  if (outcome.status == kFileNotFound) {
    if (outcome.loadStatus == kFileNotFound)
      std::fprintf(stderr, "zeph network-check: %s No diagnosis library is installed in %s.\n",
                   outcome.text.c_str(), options.folder.c_str());
    else if (IsSignatureFailure(outcome.loadStatus))
      std::fprintf(stderr,
                   "zeph network-check: %s The diagnosis library in %s is not signed by a trusted key "
                   "(0x%08X).\n",
                   outcome.text.c_str(), options.folder.c_str(), static_cast<unsigned>(outcome.loadStatus));
    else
      PrintFailure("network-check", outcome.text, outcome.loadStatus);
    return kExitFailed;
  }
  std::fprintf(stderr, "zeph network-check: %s (0x%08X)\n", outcome.text.c_str(),
               static_cast<unsigned>(outcome.status));
  // kExitInterrupted is used only on this path; an interrupted check that still returns kOk or
  // kFileNotFound exits as those cases do.
  return interrupted ? kExitInterrupted : kExitFailed;
}

}  // namespace zeph::cli
