// Start-up configuration of logging and its counterpart at shutdown.
//
// ConfigureLogging(level, folder):
//   - sets the manager's level (6 = off: nothing is ever written and no file is created);
//   - creates `folder` (with parents) when missing; if it cannot be made, logging is turned
//     off (level 6, no sinks) and the error is returned, the program goes on without a log;
//   - level 0 or 1: two sinks, "VelmorDataSMB.verbose.log" with threshold `level` and
//     "VelmorDataSMB.log" with threshold 3; any other level: one sink "VelmorDataSMB.log"
//     with threshold `level`. All append and share the 1048576-line limit;
//   - logs "Logger Started" at level 2 without a tag.
// Sinks of an earlier configuration are released first. Reading the level from the settings
// is the caller's job.
//
// ShutdownLogging(): logs "Logger Stopped" at level 2 without a tag, then releases (and
// closes) every sink of the process manager.
//
// Threads: call from the start-up thread, before/after other threads log. Never throws.
#pragma once

#include <string>

#include "platform/status.h"

namespace zeph {

constexpr const char* kLogFileName = "VelmorDataSMB.log";
constexpr const char* kVerboseLogFileName = "VelmorDataSMB.verbose.log";

Status ConfigureLogging(int level, const std::string& folder);
void ShutdownLogging();

}  // namespace zeph
