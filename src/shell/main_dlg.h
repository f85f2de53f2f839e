// CMainDlg: the client's one top-level window.
//
// For now a placeholder: the product name as title and a central label. The start-up
// sequence (ShellApp) builds one per pass of the main loop, shows it, runs the event loop
// until the window quits, and destroys it. Closing the window ends the event loop with 0.
//
// Commands arrive through OnCommand(), the window's single entry for numbered commands;
// kCmdActivate brings the window forward (a second start of the program asked for it).
//
// Threads: GUI thread only. Other threads post to it (QMetaObject::invokeMethod, queued).
#pragma once

#include <QMainWindow>
#include <string>

class QCloseEvent;

namespace zeph::shell {

class CMainDlg : public QMainWindow {
  Q_OBJECT

 public:
  // Show, restore and bring to the foreground; sent when another start finds this one.
  static constexpr int kCmdActivate = 32823;

  // `commandLine`: the start command line without "reset"; `reset`: "reset" was given;
  // `laterPass`: an earlier window of this process ended with a logout.
  CMainDlg(std::string commandLine, bool reset, bool laterPass);
  ~CMainDlg() override;

  // Handles a numbered command. Returns false for a command it does not know.
  bool OnCommand(int command);

  // True when the window ended with a logout, so that the main loop builds a new one.
  // The login session sets it; until then every end is an exit.
  bool EndedWithLogout() const { return endedWithLogout_; }

  bool reset() const { return reset_; }
  bool laterPass() const { return laterPass_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Activate();

  const std::string commandLine_;
  const bool reset_;
  const bool laterPass_;
  bool endedWithLogout_ = false;
};

}  // namespace zeph::shell
