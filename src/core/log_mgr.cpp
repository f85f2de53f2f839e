/*
 * Keeps the process sink list as a linked stack of reference-counted sinks, formats messages with
 * a size cap, and hands them to every sink under the manager's lock; each entry point checks the
 * level before formatting.
 */
#include "core/log_mgr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/file_logger.h"

namespace zeph {

LogMgr::~LogMgr() { ReleaseSinks(); }

LogMgr& LogMgr::Instance() {
  // A heap object behind a static pointer is never destroyed, so logging during exit still finds
  // it.
  static LogMgr* const instance = new LogMgr;
  return *instance;
}

void LogMgr::AddSink(Logger* sink) {
  if (!sink) return;
  LockerGuard guard(lock_);
  sink->AddRef();
  sinks_ = new SinkNode{sink, sinks_};
}

void LogMgr::ReleaseSinks() {
  SinkNode* list;
  {
    LockerGuard guard(lock_);
    // The list is detached under the lock and released outside it, so sink destructors run without
    // the manager's lock.
    list = sinks_;
    sinks_ = nullptr;
  }
  while (list) {
    SinkNode* next = list->next;
    list->sink->Release();
    delete list;
    list = next;
  }
}

void LogMgr::Dispatch(int level, const char* tag, const char* message) {
  // Checked before locking, so a message below the level takes no lock.
  if (Level() > level || !message) return;
  LockerGuard guard(lock_);
  for (SinkNode* node = sinks_; node; node = node->next) {
    Logger* sink = node->sink;
    if (sink->Threshold() > level || !sink->Accepts(tag)) continue;
    sink->Lock();
    sink->Write(sink->Format(level, tag, message));
    if (sink->IsAutoFlush()) sink->Flush();
    sink->Unlock();
  }
}

void LogMgr::ResetForTesting() {
  ReleaseSinks();
  SetLevel(kLogTrace);
  LockerGuard guard(lock_);
  FileLogger::ResetLineCounter();
}

namespace {

// Formats and dispatches one message of `level`; the level was already checked.
void LogV(int level, const char* tag, const char* format, va_list args) {
  if (!format) return;
  // Room for the message, "..." and the terminator.
  char buffer[LogMgr::kMaxMessage + 4];
  // At most kMaxMessage bytes plus a terminator are written; n is the full length the message
  // would have had.
  int n = std::vsnprintf(buffer, LogMgr::kMaxMessage + 1, format, args);
  if (n < 0) return;  // invalid format or encoding: nothing sensible to write
  if (n > LogMgr::kMaxMessage) {
    // Cut: keep the first kMaxMessage bytes, but do not split a UTF-8 character.
    int keep = LogMgr::kMaxMessage;
    int back = keep;
    while (back > 0 && (static_cast<unsigned char>(buffer[back - 1]) & 0xC0) == 0x80) --back;
    if (back > 0) {
      unsigned char lead = static_cast<unsigned char>(buffer[back - 1]);
      int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Example: a three-byte lead at 16382 and a continuation at 16383 make back 16383; only two
      // bytes fit, so keep becomes 16382.
      if (need > 1 && keep - (back - 1) < need) keep = back - 1;
    }
    // Copies the dots and the terminator; the four spare bytes hold them even when keep is
    // kMaxMessage.
    std::memcpy(buffer + keep, "...", 4);
  }
  LogMgr::Instance().Dispatch(level, tag, buffer);
}

}  // namespace

#define ZEPH_LOG_ENTRY(Name, level)                        \
  void Name(const char* tag, const char* format, ...) {    \
    if (LogMgr::Instance().Level() > (level)) return;      \
    va_list args;                                          \
    va_start(args, format);                                \
    LogV((level), tag, format, args);                      \
    va_end(args);                                          \
  }

ZEPH_LOG_ENTRY(LogTrace, kLogTrace)
ZEPH_LOG_ENTRY(LogDebug, kLogDebug)
ZEPH_LOG_ENTRY(LogInfo, kLogInfo)
ZEPH_LOG_ENTRY(LogWarn, kLogWarn)
ZEPH_LOG_ENTRY(LogError, kLogError)

#undef ZEPH_LOG_ENTRY

}  // namespace zeph
