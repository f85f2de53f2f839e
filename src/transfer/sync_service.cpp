/*
 * Holds the clock helpers and the backup-due decision as free functions, plus the service thread
 * loop that applies them. Run reads the last run once. On each wake-up it samples the real or
 * injected clock and consumes a pending RunNow request. It calls runBackup when the run is forced
 * or due, and keeps the decision time as the new last run in memory. It then waits on the stop
 * event and the manual-reset trigger for one period.
 */
#include "transfer/sync_service.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "core/log_mgr.h"

namespace zeph {

namespace {
constexpr const char* kTag = "SyncService";
}  // namespace

LocalMinute LocalMinuteNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return LocalMinute{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::string FormatSyncTime(const LocalMinute& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

std::optional<LocalMinute> ParseSyncTime(const std::string& text) {
  LocalMinute t;
  int used = 0;
  // All 16 characters must be consumed by the scan; a month or hour written without its leading
  // zero fails the length check.
  if (text.size() != 16 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &used) != 5 ||
      used != 16)
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59)
    return std::nullopt;
  return t;
}

bool BackupDue(const BackupSchedule& schedule, const LocalMinute& now,
               const std::optional<LocalMinute>& lastRun) {
  // An unset field (-1) fails here, so a default schedule never triggers.
  if (schedule.hour < 0 || schedule.hour > 23 || schedule.minute < 0 || schedule.minute > 59)
    return false;
  const LocalMinute todayAt{now.year, now.month, now.day, schedule.hour, schedule.minute};
  if (now < todayAt) return false;
  if (!lastRun || *lastRun > now) return true;
  // With a schedule of 09:30 and now at 10:15: a last run yesterday is before todayAt, so the
  // backup is due. A last run today at 09:31 is not before todayAt, so it is not due.
  return *lastRun < todayAt;
}

BackupSchedule RandomBackupTime(const std::function<int()>& draw) {
  BackupSchedule s;
  int hour = draw() % 18;
  // draw() % 18 gives 0..17, and 0..8 are moved up by 9. So draw 4 and draw 13 both give hour 13,
  // and each hour 9..17 has two sources.
  if (hour < 9) hour += 9;
  s.hour = hour;
  s.minute = draw() % 60;
  return s;
}

SyncService::SyncService(Callbacks callbacks, Options options)
    : ThreadBase("SyncService"), callbacks_(std::move(callbacks)), options_(std::move(options)) {}

// Stops and joins the thread before the members its loop reads are destroyed.
SyncService::~SyncService() { StopAndJoin(); }

void SyncService::RunNow() {
  // The flag is stored before the trigger is set, so the woken loop sees it.
  runNow_.store(true);
  trigger_.Set();
}

std::uint32_t SyncService::Run() {
  std::optional<LocalMinute> lastRun;
  if (callbacks_.lastRun) lastRun = callbacks_.lastRun();
  std::array<Event*, 2> events{&stopEvent(), &trigger_};
  for (;;) {
    // Looks at the clock at once when started, then once a period or when triggered.
    if (stopEvent().IsSet()) return 0;
    const LocalMinute now = options_.clock ? options_.clock() : LocalMinuteNow();
    // exchange clears the request, so one RunNow yields one forced run.
    const bool forced = runNow_.exchange(false);
    const BackupSchedule schedule =
        callbacks_.schedule ? callbacks_.schedule() : BackupSchedule{};
    if (forced || BackupDue(schedule, now, lastRun)) {
      LogInfo(kTag, "backup run at %s%s", FormatSyncTime(now).c_str(), forced ? " (asked)" : "");
      // Only the in-memory value is updated; the callbacks are not asked again.
      lastRun = now;
      if (callbacks_.runBackup) callbacks_.runBackup(now);
    }
    // The trigger is reset after the run, then runNow_ is checked again. A RunNow arriving during
    // the run may have its Set cleared by the Reset, but its flag survives and loops back without
    // waiting.
    trigger_.Reset();
    if (runNow_.load()) continue;  // asked again while the run was being started
    const int which = Event::WaitAny(events, options_.period);
    // Index 0 is the stop event; the trigger or a timeout loops back to the clock check.
    if (which == 0) return 0;
  }
}

}  // namespace zeph
