// SyncService: the thread that watches the clock for the daily backup, and the schedule
// decisions it makes.
//
// The daily backup is due once the local time has reached today's backup time and no run
// has started since that moment. A wake-up that misses the exact minute (the machine slept,
// the program started later) therefore still runs the day's backup, and a second wake-up
// after a run does not run it again. A last-run time in the future (the clock was set back)
// does not hold the backup off.
//
// The service wakes once a period (a minute by default) or when RunNow() is called; the
// clock and the period are options, so tests need not wait for real minutes. It only decides:
// the run itself is the callback's (usually SyncTaskStoreManger::RunBackup on the owner's
// side).
//
// Threads: Start / Stop / the destructor on the owner's thread; RunNow from any thread; the
// callbacks run on the service thread.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/event.h"
#include "transfer/sync_config_file.h"
#include "transfer/thread_base.h"

namespace zeph {

// A local date and time to the minute.
struct LocalMinute {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  auto operator<=>(const LocalMinute&) const = default;
};

LocalMinute LocalMinuteNow();
// "%04d-%02d-%02d %02d:%02d", the form of the "Sync_LastTime" setting.
std::string FormatSyncTime(const LocalMinute& t);
// The reverse; nullopt for any other text.
std::optional<LocalMinute> ParseSyncTime(const std::string& text);

// Whether the daily backup is due (see above). An unset schedule is never due.
bool BackupDue(const BackupSchedule& schedule, const LocalMinute& now,
               const std::optional<LocalMinute>& lastRun);
// A daily time for a fresh installation: hour 9..17, minute 0..59, from two draws of
// `draw` (0..32767).
BackupSchedule RandomBackupTime(const std::function<int()>& draw);

class SyncService : public ThreadBase {
 public:
  struct Callbacks {
    std::function<BackupSchedule()> schedule;
    // The start of the last run, read once when the service starts.
    std::function<std::optional<LocalMinute>()> lastRun;
    // Runs (or starts) a backup; `now` is the time the decision was made for.
    std::function<void(const LocalMinute& now)> runBackup;
  };
  struct Options {
    std::chrono::milliseconds period{60000};
    std::function<LocalMinute()> clock;  // empty: LocalMinuteNow
  };

  SyncService(Callbacks callbacks, Options options);
  ~SyncService() override;

  // The next wake-up (made at once) runs a backup whatever the time.
  void RunNow();
  // Wakes the service for a look at the clock now.
  void Trigger() { trigger_.Set(); }

 protected:
  std::uint32_t Run() override;

 private:
  const Callbacks callbacks_;
  const Options options_;
  Event trigger_{Event::ResetMode::kManual};
  std::atomic<bool> runNow_{false};
};

}  // namespace zeph
