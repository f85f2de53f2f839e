/*
 * Sets up the process log manager at start-up: it drops old sinks, applies the level, makes sure
 * the folder exists, then adds file sinks chosen by the level.
 */
#include "core/log_config.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file_logger.h"
#include "core/log_mgr.h"

namespace zeph {

namespace {

void AddFileSink(LogMgr& mgr, const std::filesystem::path& folder, const char* name, int threshold) {
  mgr.AddSink(new FileLogger((folder / name).string(), threshold, true, FileLogger::kDefaultMaxLines));
}

}  // namespace

Status ConfigureLogging(int level, const std::string& folder) {
  LogMgr& mgr = LogMgr::Instance();
  mgr.ReleaseSinks();
  mgr.SetLevel(level);

  std::error_code ec;
  std::filesystem::path dir(folder);
  // An empty folder is an error, just like a folder that cannot be created.
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (!std::filesystem::is_directory(dir, ec)) {
    ec.clear();
    std::filesystem::create_directories(dir, ec);
    // Catches a path that still is no directory after creation even though no error was reported.
    if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    mgr.SetLevel(kLogNone);
    // Only errno-style error categories map to a Status; any other category becomes kFail.
    return ec.category() == std::generic_category() || ec.category() == std::system_category()
               ? StatusFromErrno(ec.value())
               : kFail;
  }

  // At verbose levels the main log file gets only warnings and above.
  if (level == kLogTrace || level == kLogDebug) {
    AddFileSink(mgr, dir, kVerboseLogFileName, level);
    AddFileSink(mgr, dir, kLogFileName, kLogWarn);
  } else {
    AddFileSink(mgr, dir, kLogFileName, level);
  }
  LogInfo(nullptr, "Logger Started");
  return kOk;
}

void ShutdownLogging() {
  LogInfo(nullptr, "Logger Stopped");
  LogMgr::Instance().ReleaseSinks();
}

}  // namespace zeph
