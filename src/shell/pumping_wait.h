// The message-pumping wait of the desktop client: while the GUI thread waits for an engine
// result, Qt keeps handling its events, so windows stay responsive.
//
// InstallQtPumpingWait() makes QtPumpingWait the process-wide pumping wait
// (SetPumpingWaitHook) for the calling thread, which must be the GUI thread of a living
// QApplication; RemoveQtPumpingWait() takes it away again and must run before the
// QApplication is destroyed.
//
// Threads: on the thread that installed it, QtPumpingWait handles Qt events at least every
// 10 ms until the event is set or the time-out passes (nested event handling may start
// further waits: the usual re-entrancy of a pumping wait). On any other thread it is a
// plain wait and touches nothing of Qt.
#pragma once

#include <chrono>

namespace zeph {
class Event;
}

namespace zeph::shell {

void InstallQtPumpingWait();
void RemoveQtPumpingWait();

// The wait itself: true as soon as `event` is set (consuming an auto-reset signal), false
// when `timeout` (negative: none) passes first.
bool QtPumpingWait(Event& event, std::chrono::milliseconds timeout);

}  // namespace zeph::shell
