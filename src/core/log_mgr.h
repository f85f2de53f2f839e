// LogMgr: the process-wide log manager, and the logging entry points.
//
// Usage:   LogWarn("HttpRequestor", "request %s failed: 0x%08X", path, status);
//
// The manager holds a level and a list of sinks. A message below the level costs one
// comparison: nothing is formatted. Otherwise it is formatted printf-style (cut to 16384
// characters followed by "..." when longer) and handed to every sink whose threshold admits
// it, the sink added last first. Logging is off until start-up configures it (log_config.h);
// no logging call ever reports an error or throws.
//
// NEVER log passwords, session cookies, encryption keys or request bodies that carry them.
//
// Threads and locks: any thread may log. Dispatch holds the manager's lock while it walks the
// sinks, and takes each sink's own lock inside it (order: manager, then sink). Sinks must not
// log from Write/Flush. The level is read without the lock.
#pragma once

#include <atomic>

#include "core/locker.h"
#include "core/logger.h"

namespace zeph {

class LogMgr {
 public:
  // The longest formatted message; longer ones are cut and get "..." appended.
  static constexpr int kMaxMessage = 16384;

  LogMgr() = default;
  // Releases every sink (a sink whose count reaches 0 is destroyed).
  ~LogMgr();
  LogMgr(const LogMgr&) = delete;
  LogMgr& operator=(const LogMgr&) = delete;

  // The process instance used by the entry points. Created on first use and never destroyed,
  // so that code running during process exit can still log safely; ReleaseSinks (see
  // ShutdownLogging) closes the files.
  static LogMgr& Instance();

  int Level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }

  // Takes a reference to `sink` and puts it at the head of the list. Ignores null.
  void AddSink(Logger* sink);
  // Drops the manager's reference to every sink and empties the list.
  void ReleaseSinks();
  // Writes `message` (already formatted) to every admitting sink. Ignores a null message.
  void Dispatch(int level, const char* tag, const char* message);

  // Back to the state of a fresh process: no sinks, level 0, shared file line counter 0.
  void ResetForTesting();

 private:
  struct SinkNode {
    Logger* sink;
    SinkNode* next;
  };

  std::atomic<int> level_{0};
  SinkNode* sinks_ = nullptr;  // guarded by lock_
  Locker lock_;
};

// The level entry points: (module tag or null, printf format, arguments...).
void LogTrace(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWarn(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zeph
