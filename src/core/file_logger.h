// FileLogger: the log sink that appends lines to a file.
//
// The file is opened lazily, on the first line written, with "ab" (append) or "wb"
// (truncate). If that open fails the sink stays silent for the rest of the process: it never
// tries again and never reports an error. Every line is followed by "\r\n".
//
// Line limit: all file sinks of the process share ONE line counter. Each line written by any
// file sink increments it; when it exceeds the writing sink's maxLines, that sink's file is
// reopened empty ("wb"), the counter restarts at 0 and the line is written to the new file.
// The counter is only touched from Write, which LogMgr calls under its own lock.
//
// Threads: Write/Flush are called by LogMgr::Dispatch under the manager's lock and the
// sink's lock. Callers of the logging functions must never pass passwords or other secrets.
#pragma once

#include <cstdio>
#include <string>

#include "core/logger.h"

namespace zeph {

class FileLogger : public Logger {
 public:
  // Process-wide default line limit of the configured sinks (0x100000).
  static constexpr int kDefaultMaxLines = 1048576;

  // openState values.
  static constexpr int kNotOpened = 0;
  static constexpr int kOpen = 1;
  static constexpr int kOpenFailed = -1;

  // Sets autoFlush; opens nothing.
  FileLogger(const std::string& path, int threshold, bool append, int maxLines);
  ~FileLogger() override;  // closes the file; openState back to 0

  void Write(const char* line) override;
  void Flush() override;

  const std::string& Path() const { return path_; }
  int OpenState() const { return openState_; }

  // Resets the shared line counter (tests, and a fresh logging configuration).
  static void ResetLineCounter();

 private:
  void Open(const char* mode);

  std::string path_;
  std::FILE* file_ = nullptr;
  bool append_;
  int openState_ = kNotOpened;
  int maxLines_;
};

}  // namespace zeph
