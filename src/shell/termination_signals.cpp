/*
 * Handlers for SIGTERM, SIGINT and SIGHUP write each signal number as one byte into a process-wide
 * pipe. A QSocketNotifier on the pipe's read end runs Drain on the GUI thread, which passes each
 * byte to the stored callback. Install must come before Attach, and the destructor undoes both.
 */
#include "shell/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace zeph::shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe of the process's handlers: [0] read by the GUI thread, [1] written by handlers.
int g_pipe[2] = {-1, -1};

// errno is saved and restored because write may change it under the code the signal interrupted.
// With the write end non-blocking, a full pipe drops the byte instead of blocking the handler.
extern "C" void OnTerminationSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() = default;

Status TerminationSignals::Install() {
  if (installed_) return kOk;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return StatusFromErrno(errno);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  installed_ = true;
  return kOk;
}

void TerminationSignals::Attach(std::function<void(int)> onSignal) {
  if (!installed_) return;
  onSignal_ = std::move(onSignal);
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

void TerminationSignals::Drain() {
  unsigned char byte;
  while (::read(g_pipe[0], &byte, 1) == 1) {
    if (onSignal_) onSignal_(byte);
  }
}

TerminationSignals::~TerminationSignals() {
  if (!installed_) return;
  notifier_.reset();
  // The default handlers come back before the pipe closes, so no handler writes to a closed
  // descriptor.
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace zeph::shell
