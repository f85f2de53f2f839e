/*
 * Provides the wait that ShellApp installs for engine results. On the registered GUI thread it
 * alternates Qt event handling with short waits; on any other thread it falls back to the event's
 * own wait. The GUI thread id is kept in an atomic so other threads can compare against it without
 * locking.
 */
#include "shell/pumping_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/async_result.h"
#include "platform/event.h"

namespace zeph::shell {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kSlice{10};

// The thread whose waits pump; a default id when none is installed.
std::atomic<std::thread::id> g_guiThread{};

}  // namespace

bool QtPumpingWait(Event& event, milliseconds timeout) {
  if (std::this_thread::get_id() != g_guiThread.load()) {
    if (timeout.count() < 0) {
      event.Wait();
      return true;
    }
    return event.Wait(timeout);
  }
  const bool forever = timeout.count() < 0;
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    // Checked first, so an event that is already set returns before any Qt events are handled.
    if (event.Wait(milliseconds(0))) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    milliseconds slice = kSlice;
    if (!forever) {
      // Rounding up keeps a positive remainder from becoming a zero slice; for example, a 25 ms
      // time-out waits slices of about 10, 10 and 5 ms, then makes one last check.
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return event.Wait(milliseconds(0));
      slice = std::min(slice, left);
    }
    if (event.Wait(slice)) return true;
  }
}

void InstallQtPumpingWait() {
  g_guiThread.store(std::this_thread::get_id());
  SetPumpingWaitHook(&QtPumpingWait);
}

void RemoveQtPumpingWait() {
  SetPumpingWaitHook({});
  g_guiThread.store(std::thread::id{});
}

}  // namespace zeph::shell
