// TerminationSignals: turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so
// that a stop request ends the event loop and the program shuts down in order (logging
// included) instead of dying.
//
// Install() sets the signal handlers; they only write the signal number to a private pipe
// (async-signal-safe). Attach() watches that pipe from the GUI thread's event loop and calls
// `onSignal` there for each signal, including those caught between Install() and Attach().
// The destructor restores the default handlers and closes the pipe.
//
// One object per process (the handlers are process-wide). Threads: construct, Install,
// Attach and destroy on the GUI thread; Attach needs a QApplication, which must outlive
// this object.
#pragma once

#include <functional>
#include <memory>

#include "platform/status.h"

class QSocketNotifier;

namespace zeph::shell {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  Status Install();
  void Attach(std::function<void(int signal)> onSignal);

 private:
  void Drain();

  bool installed_ = false;
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zeph::shell
