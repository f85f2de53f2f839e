// The update check that a normal start runs before the main window, when no result of an
// earlier self-replacement was waiting to be reported.
//
// Contract: RunStartupUpdateCheck() asks the service for a newer program, tells the user
// about one and starts the update. It returns kUpdateStarted only when the update was
// started and this process must end at once (exit code 0); after kNoUpdate the start goes
// on to the main window (no newer version, the check failed, or starting the update failed
// and was reported). The new program is accepted only when its signature verifies
// (update/auto_updater.h); it is then started as "COPY [--profile DIR] update PROGRAM".
//
// Threads: GUI thread, with a QApplication (it may show a wait window and message boxes).
#pragma once

#include "core/service_addresses.h"

namespace zeph::shell {

enum class StartupUpdateOutcome { kNoUpdate, kUpdateStarted };

StartupUpdateOutcome RunStartupUpdateCheck(const ServiceAddresses& addresses);

}  // namespace zeph::shell
