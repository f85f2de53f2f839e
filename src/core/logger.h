// Logger: the abstract log sink.
//
// A sink receives whole lines from LogMgr::Dispatch. It has a threshold (it takes only
// messages at that level or above), a 32768-byte buffer holding the last formatted line, an
// auto-flush flag and its own lock.
//
// Ownership: sinks are reference counted. LogMgr::AddSink takes a reference; the manager
// drops it when the sink list is cleared, and the sink deletes itself when the count reaches
// zero (Release). A sink that was never added is owned by whoever created it.
//
// Threads and locks: Format, Write and Flush are called by LogMgr::Dispatch with the
// manager's lock held and then the sink's own lock (Lock/Unlock) taken, in that order. The
// `line` buffer is only touched under those locks.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/locker.h"

namespace zeph {

// Log levels. Messages below the manager's level are dropped before formatting.
enum LogLevel : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarn = 3,
  kLogError = 4,
  kLogFatal = 5,
  kLogNone = 6,
};

// The name written into the line for `level`, padded to five characters ("WARN ").
// Levels outside 0..6 are written as "NONE ".
const char* LogLevelName(int level);

class Logger {
 public:
  static constexpr std::size_t kLineSize = 32768;

  explicit Logger(int threshold);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Builds "<time>-<LEVEL>-<thread id>-<tag right-aligned in 20>-<message>" into the line
  // buffer and returns it. A null tag or message counts as the empty text. A line longer
  // than the buffer is cut.
  virtual const char* Format(int level, const char* tag, const char* message);
  // Whether the sink takes messages of this module tag (base: every tag).
  virtual bool Accepts(const char* tag);
  // Writes one line (without line ending). Never reports an error.
  virtual void Write(const char* line) = 0;
  virtual void Flush();
  virtual bool IsAutoFlush();
  virtual void SetAutoFlush(bool autoFlush);
  virtual void Lock();
  virtual void Unlock();

  int Threshold() const { return threshold_; }

  // Reference count, managed by LogMgr. Release deletes the sink when the count reaches 0
  // and returns the new count.
  int AddRef();
  int Release();

 protected:
  std::atomic<int> refCount_{0};
  char line_[kLineSize];
  bool autoFlush_ = false;
  int threshold_;
  Locker lock_;
};

}  // namespace zeph
