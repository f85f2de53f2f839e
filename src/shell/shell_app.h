// ShellApp: the start-up sequence of the desktop client, from the command line to the end
// of the process.
//
// Run() in order: the options (--profile first, see shell_options.h); the first-run copy of
// the machine's display defaults; the C locale from the environment; the interface
// language; logging from the settings into AppPaths::StateDir(). Then one of three roads:
//
// - "update PATH": the self-replacement mode. Copies this program (/proc/self/exe) over
//   PATH, records the result as "AutoUpdateResult", stops logging and replaces the process
//   with PATH (StartInstalledProgram), which reports the result at its start. Exit code 1
//   when PATH cannot be started.
// - Another instance runs (SingleInstance "VelmorDataSMB.Running"): it is told to show its
//   main window, and this process ends at once with 0.
// - Otherwise this is the running instance. It makes the QApplication, reads and deletes
//   "AutoUpdateResult" and reports it in a message box (138 success, 139 access denied,
//   140 with the status otherwise, titled "<product> - Automatical Update"); without one it
//   runs the update check (startup_update_check.h). Then the main loop: build a CMainDlg
//   (with the "reset" flag of the command line and, after the first pass, the later-pass
//   flag), show it, run the event loop until it quits, destroy it; a new pass follows only
//   when the window ended with a logout.
//
// Every road ends with "Logger Stopped" (ShutdownLogging). SIGTERM, SIGINT and SIGHUP end
// the event loop (and any open box) and the program shuts down in order with 0.
//
// Threads: Run() on the main thread, once per process. The single-instance watcher thread
// only posts the activation to the GUI thread, which hands kCmdActivate to the main window
// when one exists.
#pragma once

#include <atomic>
#include <string>

#include "platform/status.h"

namespace zeph {
class SettingsStore;
}

namespace zeph::shell {

class CMainDlg;

constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;  // the installed program of the update mode did not start
constexpr int kExitUsage = 2;

class ShellApp {
 public:
  ShellApp() = default;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // The whole program; returns the exit code. `argv` must stay valid throughout.
  int Run(int argc, char** argv);

 private:
  int RunUpdateMode(const std::string& startLine, SettingsStore& user);
  int RunInstance(int argc, char** argv, const std::string& startLine, SettingsStore& user);
  int RunGui(const std::string& startLine, SettingsStore& user);
  void ReportAutoUpdateResult(Status result);

  void OnActivateFromWatcher();  // watcher thread
  void ActivateMainWindow();     // GUI thread
  void OnTerminationSignal(int signal);

  std::atomic<bool> guiReady_{false};  // a QApplication exists to post to
  bool terminating_ = false;           // GUI thread: a stop signal arrived
  CMainDlg* mainDlg_ = nullptr;        // GUI thread: the window of the current pass
};

}  // namespace zeph::shell
