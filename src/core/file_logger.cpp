#include "core/file_logger.h"

#include <atomic>
#include <cstring>

namespace zeph {

namespace {

// The one line counter of all file sinks. Updated under LogMgr's lock; atomic only so that a
// sink written outside Dispatch cannot make it a data race.
std::atomic<int> g_lineCount{0};

}  // namespace

FileLogger::FileLogger(const std::string& path, int threshold, bool append, int maxLines)
    : Logger(threshold), path_(path), append_(append), maxLines_(maxLines) {
  autoFlush_ = true;
}

FileLogger::~FileLogger() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  openState_ = kNotOpened;
}

void FileLogger::ResetLineCounter() { g_lineCount.store(0, std::memory_order_relaxed); }

void FileLogger::Open(const char* mode) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // "e": close-on-exec, so programs started by the client do not inherit the log file.
  char fullMode[8];
  std::snprintf(fullMode, sizeof fullMode, "%se", mode);
  file_ = path_.empty() ? nullptr : std::fopen(path_.c_str(), fullMode);
  openState_ = file_ ? kOpen : kOpenFailed;
}

void FileLogger::Write(const char* line) {
  if (openState_ == kNotOpened) Open(append_ ? "ab" : "wb");
  if (openState_ != kOpen) return;
  int count = g_lineCount.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count > maxLines_) {
    Open("wb");
    g_lineCount.store(0, std::memory_order_relaxed);
    if (openState_ != kOpen) return;
  }
  if (line) std::fwrite(line, 1, std::strlen(line), file_);
  std::fwrite("\r\n", 1, 2, file_);
}

void FileLogger::Flush() {
  if (file_) std::fflush(file_);
}

}  // namespace zeph
