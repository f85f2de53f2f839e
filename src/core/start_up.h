// Process start-up steps that do not involve windows: the first-run copy of
// the machine defaults, the interface language, logging from the settings,
// the start command line, and the self-replacement ("update") mode with its
// result reported at the next start.
//
// Threads: call from the start-up thread before other threads run.
// Errors: statuses are returned; nothing throws.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/status.h"
#include "string_table.h"

namespace zeph {

class SettingsStore;

// First-run copy: when the user's "FirstRun" is 1 or absent, copies each
// display setting from the machine scope (default "1") to the user scope,
// overwriting what the user had, then writes "FirstRun" = 0. Otherwise does
// nothing. Returns the first failing write's status, else kOk.
Status CopyFirstRunDefaults(SettingsStore& user, const SettingsStore& machine);

// Chooses the interface language and records it process-wide (SetLanguage).
// With a "Language" value: Chinese for "zh" or "zh-cn" (any case), English
// for anything else. Without one: the locale name (the value of LC_ALL,
// LC_MESSAGES or LANG, as `locale` gives it) decides — Chinese when it begins
// with "zh" — and "zh" or "en" is written back. `override` ("en"/"zh", from
// the command line) wins for this run and writes nothing.
Language ChooseLanguage(SettingsStore& user, const std::string& locale,
                        const std::string& override = {});

// The locale name that stands in for the user's interface language:
// LC_ALL, else LC_MESSAGES, else LANG, else "".
std::string EnvironmentLocale();

// The log level of the settings: "LogLevel" (default 6, off), or 0 when
// "TurnOnFullLog" is non-zero.
int LogLevelFromSettings(const SettingsStore& user);

// Configures logging from the settings into `folder` and logs, once, the
// warning of a damaged settings file of either store. A folder that cannot
// be made leaves logging off; the program goes on.
Status ConfigureLoggingFromSettings(SettingsStore& user, SettingsStore& machine,
                                    const std::filesystem::path& folder);

// The start command line: "update PATH" selects the self-replacement mode
// with the installed program at PATH (the text from the 8th character on);
// otherwise every "reset" is removed and sets `reset`.
struct StartCommandLine {
  bool updateMode = false;
  std::string installedPath;
  bool reset = false;
  std::string rest;  // the command line without "reset"
};
StartCommandLine ParseStartCommandLine(const std::string& commandLine);

// Reads "AutoUpdateResult" and deletes it. Absent gives nullopt.
std::optional<Status> TakeAutoUpdateResult(SettingsStore& user);

// The string id that reports a stored update result: 138 for success, 139
// for access denied (0x80070005), 140 ("... error code(0x%08X)") otherwise.
unsigned AutoUpdateResultMessageId(Status result);

// The self-replacement mode. Up to 10 attempts, `retryDelay` apart: make the
// installed file writable and copy `self` over it (through a temporary file
// in the same folder and a rename, so a failed attempt never leaves a
// half-written program). Stores the last status (0 on success) as
// "AutoUpdateResult" and returns it; the caller then starts the installed
// program (StartInstalledProgram) and ends.
struct UpdateModeOptions {
  int attempts = 10;
  std::chrono::milliseconds retryDelay{1000};
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this_thread::sleep_for
};
Status RunUpdateMode(const std::filesystem::path& self, const std::filesystem::path& installed,
                     SettingsStore& user, const UpdateModeOptions& options = {});

// Replaces this process with the installed program (no shell involved).
// Returns only on failure, with its status.
Status StartInstalledProgram(const std::filesystem::path& installed);

}  // namespace zeph
