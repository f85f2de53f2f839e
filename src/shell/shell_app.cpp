/*
 * Runs the client from options to exit: settings, locale, language and logging, then either the
 * self-replacement update mode or a GUI instance. RunInstance wraps a QApplication scope in the
 * single-instance lock and stop-signal handling. RunGui reports or checks for updates, then loops
 * over main windows. The watcher thread and the signal handler reach the GUI only through
 * guiReady_, mainDlg_ and terminating_, which are set and cleared around the event loop, so the
 * order of those steps matters.
 */
#include "shell/shell_app.h"

#include <QApplication>
#include <QMetaObject>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/log_config.h"
#include "core/log_mgr.h"
#include "core/service_addresses.h"
#include "core/start_up.h"
#include "platform/app_paths.h"
#include "platform/program_version.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "shell/main_dlg.h"
#include "shell/message_box.h"
#include "shell/pumping_wait.h"
#include "shell/shell_options.h"
#include "shell/startup_update_check.h"
#include "shell/termination_signals.h"
#include "string_table.h"

namespace zeph::shell {
namespace {

constexpr const char* kTag = "MainApp";

constexpr unsigned kIdsUpdateSucceeded = 138;
constexpr unsigned kIdsUpdateFailedWithCode = 140;
constexpr unsigned kIdsProductName = 164;
constexpr unsigned kIdsAutoUpdateTitle = 2562;

// Fills a printf-style text of the string table.
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  // vsnprintf always terminates within the 1024-byte buffer, so a longer text is cut to 1023
  // characters.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

int ShellApp::Run(int argc, char** argv) {
  ShellOptions options;
  std::string error;
  if (!ParseShellOptions(argc, argv, options, error)) {
    // Written to stderr because logging is not configured yet at this point.
    std::fprintf(stderr, "zeph400: %s\nRun 'zeph400 --help' for usage.\n", error.c_str());
    return kExitUsage;
  }
  if (options.version) {
    std::printf("zeph400 %s\n", ProgramVersion());
    return kExitOk;
  }
  if (options.help) {
    std::fputs(ShellUsage(), stdout);
    return kExitOk;
  }
  // Set before the settings stores and StateDir() are fetched below.
  if (!options.profile.empty()) AppPaths::SetProfile(options.profile);

  SettingsStore& user = SettingsStore::ForScope(SettingsScope::kUser);
  SettingsStore& machine = SettingsStore::ForScope(SettingsScope::kMachine);
  CopyFirstRunDefaults(user, machine);
  std::setlocale(LC_ALL, "");
  // The skin's colour table is set up at this point of the start, before the language.
  ChooseLanguage(user, EnvironmentLocale());
  ConfigureLoggingFromSettings(user, machine, AppPaths::StateDir());

  const int code = options.updateMode ? RunUpdateMode(options.startLine, user)
                                      : RunInstance(argc, argv, options.startLine, user);
  ShutdownLogging();
  return code;
}

int ShellApp::RunUpdateMode(const std::string& startLine, SettingsStore& user) {
  const std::filesystem::path installed = ParseStartCommandLine(startLine).installedPath;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  LogInfo(kTag, "Update mode: replacing %s", installed.c_str());
  // If read_symlink fails, the path is empty; its errno becomes the result status and no copy is
  // tried.
  const Status result = self.empty() ? StatusFromErrno(ec.value())
                                     : zeph::RunUpdateMode(self, installed, user);
  LogInfo(kTag, "Update mode result 0x%08X; starting %s", static_cast<unsigned>(result),
          installed.c_str());
  // The log files must be closed before the process image is replaced.
  ShutdownLogging();
  // StartInstalledProgram replaces the process on success, so reaching the next line means the
  // start failed. Logging is already closed, which is why the error goes to stderr.
  const Status started = StartInstalledProgram(installed);
  std::fprintf(stderr, "zeph400: cannot start %s (0x%08X)\n", installed.c_str(),
               static_cast<unsigned>(started));
  return kExitStartFailed;
}

int ShellApp::RunInstance(int argc, char** argv, const std::string& startLine,
                          SettingsStore& user) {
  // The callback runs on the watcher thread and may fire before the QApplication exists;
  // OnActivateFromWatcher drops it in that case.
  SingleInstance instance(SingleInstance::kDefaultName, [this] { OnActivateFromWatcher(); });
  switch (instance.Acquire()) {
    case SingleInstance::Role::kSecondary:
      LogInfo(kTag, "Another instance runs; asked it to show itself");
      return kExitOk;
    case SingleInstance::Role::kFailed:
      // A failed check is only logged; the GUI still starts.
      LogWarn(kTag, "Single-instance check failed (0x%08X); running without it",
              static_cast<unsigned>(instance.status()));
      break;
    case SingleInstance::Role::kPrimary:
      break;
  }

  TerminationSignals stopSignals;
  if (Status s = stopSignals.Install(); Failed(s)) {
    LogWarn(kTag, "Stop signals not handled (0x%08X)", static_cast<unsigned>(s));
  }
  int code;
  {
    // QApplication keeps a reference to argc, so it gets a local copy that lives as long as the
    // application does.
    int qtArgc = argc;
    QApplication app(qtArgc, argv);
    // The main window is destroyed and rebuilt on logout, so closing the last window must not end
    // the application; closeEvent quits explicitly instead.
    QApplication::setQuitOnLastWindowClosed(false);
    // Attached only now, because the handler calls QCoreApplication::exit and needs a living
    // application.
    stopSignals.Attach([this](int signal) { OnTerminationSignal(signal); });
    InstallQtPumpingWait();
    // This release pairs with the acquire in OnActivateFromWatcher, so a post is only made once
    // the application is complete.
    guiReady_.store(true, std::memory_order_release);

    code = RunGui(startLine, user);

    // The watcher must be gone before the application it posts to.
    instance.Stop();
    guiReady_.store(false, std::memory_order_release);
    RemoveQtPumpingWait();
  }
  return code;
}

int ShellApp::RunGui(const std::string& startLine, SettingsStore& user) {
  // A stored update result means this start follows the update mode. The result is reported
  // instead of running another check.
  if (std::optional<Status> result = TakeAutoUpdateResult(user)) {
    ReportAutoUpdateResult(*result);
  } else if (RunStartupUpdateCheck(LoadServiceAddresses(user, {})) ==
             StartupUpdateOutcome::kUpdateStarted) {
    // An update is under way, so this instance ends without showing a window.
    return kExitOk;
  }

  // A leading blank keeps a first word such as "updates" from reading as the update mode.
  std::string line = " ";
  line.append(startLine);
  const StartCommandLine command = ParseStartCommandLine(line);
  // The first pass gets laterPass false and every rebuild after a logout gets true; a stop signal
  // sets terminating_, so no further window is built.
  for (bool laterPass = false; !terminating_; laterPass = true) {
    auto dlg = std::make_unique<CMainDlg>(command.rest, command.reset, laterPass);
    // ActivateMainWindow reads mainDlg_. It is set only while this pass's window exists, so
    // activations between passes do nothing.
    mainDlg_ = dlg.get();
    dlg->show();
    LogInfo(kTag, "Main window shown");
    QApplication::exec();
    mainDlg_ = nullptr;
    // Read before reset() destroys the window.
    const bool again = dlg->EndedWithLogout();
    dlg.reset();
    if (!again) break;
  }
  return kExitOk;
}

void ShellApp::ReportAutoUpdateResult(Status result) {
  LogInfo(kTag, "AutoUpdateResult 0x%08X", static_cast<unsigned>(result));
  // Only kIdsUpdateFailedWithCode gets the status formatted into its text, and only
  // kIdsUpdateSucceeded gives an information box; any other id shows its fixed text in an error
  // box.
  const unsigned id = AutoUpdateResultMessageId(result);
  const std::string title =
      FormatText(LoadString(kIdsAutoUpdateTitle).c_str(), LoadString(kIdsProductName).c_str());
  const std::string text = id == kIdsUpdateFailedWithCode
                               ? FormatText(LoadString(id).c_str(), static_cast<unsigned>(result))
                               : LoadString(id);
  ShowMessageBox(nullptr,
                 id == kIdsUpdateSucceeded ? MessageBoxKind::kInformation : MessageBoxKind::kError,
                 title, text);
}

void ShellApp::OnActivateFromWatcher() {
  // With no QApplication to post to, the request is dropped.
  if (!guiReady_.load(std::memory_order_acquire)) return;
  // Queued, so ActivateMainWindow runs on the GUI thread when its event loop next handles events.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { ActivateMainWindow(); },
                            Qt::QueuedConnection);
}

void ShellApp::ActivateMainWindow() {
  if (mainDlg_) mainDlg_->OnCommand(CMainDlg::kCmdActivate);
}

void ShellApp::OnTerminationSignal(int signal) {
  LogInfo(kTag, "Stop signal %d: closing", signal);
  // Checked by RunGui's loop so that no further window is built after this exit.
  terminating_ = true;
  QCoreApplication::exit(0);
}

}  // namespace zeph::shell
