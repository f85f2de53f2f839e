/*
 * Implements the base log sink: the level names, the line layout built in the sink's own buffer,
 * the per-sink lock, and the reference count through which LogMgr shares sinks.
 */
#include "core/logger.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace zeph {

const char* LogLevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};
  // Any level outside 0 to 6 gets the last name.
  return level >= kLogTrace && level <= kLogNone ? kNames[level] : kNames[kLogNone];
}

Logger::Logger(int threshold) : threshold_(threshold) { line_[0] = '\0'; }

Logger::~Logger() = default;

const char* Logger::Format(int level, const char* tag, const char* message) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  localtime_r(&ts.tv_sec, &local);
  char when[48];
  // Local wall-clock time to the millisecond; tm_year counts from 1900 and tm_mon from 0, hence
  // the offsets.
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(ts.tv_nsec / 1000000));
  // The kernel thread id, not a pthread handle.
  int tid = static_cast<int>(::syscall(SYS_gettid));
  // snprintf cuts a line longer than the buffer and always terminates it.
  std::snprintf(line_, sizeof line_, "%s-%5s-%04i-%20s-%s", when, LogLevelName(level), tid, tag ? tag : "",
                message ? message : "");
  return line_;
}

bool Logger::Accepts(const char* /*tag*/) { return true; }

void Logger::Flush() {}

bool Logger::IsAutoFlush() { return autoFlush_; }

void Logger::SetAutoFlush(bool autoFlush) { autoFlush_ = autoFlush; }

void Logger::Lock() { lock_.Enter(); }

void Logger::Unlock() { lock_.Leave(); }

int Logger::AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

int Logger::Release() {
  int left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The count starts at 0, so after LogMgr's single AddRef its Release deletes the sink.
  if (left == 0) delete this;
  return left;
}

}  // namespace zeph
