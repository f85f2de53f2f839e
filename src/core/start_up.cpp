/*
 * Runs the start-up steps that work only through settings, the environment and files. Settings
 * come from two SettingsStore scopes: the user's, which is both read and written, and the
 * machine's, which is read for defaults. The update mode copies this program over the installed
 * one with CopyOver and stores the outcome as "AutoUpdateResult". At the next start,
 * TakeAutoUpdateResult reads that value and deletes it, and AutoUpdateResultMessageId chooses the
 * message.
 */
#include "core/start_up.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/log_config.h"
#include "core/log_mgr.h"
#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Copies `from` over `to` through a temporary file next to `to`.
Status CopyOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  // Adds owner write permission to an existing target so that a read-only program can still be
  // replaced. Any failure of stat or chmod is ignored.
  if (::stat(to.c_str(), &st) == 0) ::chmod(to.c_str(), (st.st_mode & 07777) | S_IWUSR);

  std::ifstream in(from, std::ios::binary);
  // A stream failure may leave errno at 0, so a fixed code stands in for the cause.
  if (!in) return StatusFromErrno(errno ? errno : ENOENT);
  std::filesystem::path tmp = to;
  tmp += ".update-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return StatusFromErrno(errno ? errno : EACCES);
    out << in.rdbuf();
    out.flush();
    if (!out) {
      int err = errno ? errno : EIO;
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return StatusFromErrno(err);
    }
  }
  ::chmod(tmp.c_str(), 0755);
  // Within one folder, rename swaps the file in one step, so readers see either the old program or
  // the new one. The temporary file is removed on failure.
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return StatusFromErrno(err);
  }
  return kOk;
}

}  // namespace

Status CopyFirstRunDefaults(SettingsStore& user, const SettingsStore& machine) {
  // The default 1 makes an absent "FirstRun" count as a first run.
  if (user.GetDword(settings::kCommonKey, settings::kFirstRun, 1) != 1) return kOk;
  Status first_error = kOk;
  // Keeps the first failure but lets the remaining writes go on.
  auto keep = [&first_error](Status s) {
    if (Failed(s) && Succeeded(first_error)) first_error = s;
  };
  for (const char* name : settings::kDisplaySettings) {
    keep(user.SetText(settings::kCommonKey, name,
                      machine.GetText(settings::kCommonKey, name, settings::kDisplaySettingDefault)));
  }
  // Written even after a failed copy, so the copy is attempted only once.
  keep(user.SetDword(settings::kCommonKey, settings::kFirstRun, 0));
  return first_error;
}

std::string EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

Language ChooseLanguage(SettingsStore& user, const std::string& locale, const std::string& override) {
  Language chosen;
  if (!override.empty()) {
    // Any override other than "zh" (in any case), such as "fr", gives English.
    chosen = EqualsNoCase(override, "zh") ? Language::Chinese : Language::English;
  } else if (auto value = user.GetText(settings::kProductKey, settings::kLanguage);
             value && !value->empty()) {
    chosen = (EqualsNoCase(*value, "zh") || EqualsNoCase(*value, "zh-cn")) ? Language::Chinese
                                                                           : Language::English;
  } else {
    // "zh_CN.UTF-8" matches on its first two letters; an empty locale gives English.
    chosen = strncasecmp(locale.c_str(), "zh", 2) == 0 ? Language::Chinese : Language::English;
    user.SetText(settings::kProductKey, settings::kLanguage,
                 chosen == Language::Chinese ? "zh" : "en");
  }
  SetLanguage(chosen);
  return chosen;
}

int LogLevelFromSettings(const SettingsStore& user) {
  // A non-zero full-log switch wins over "LogLevel".
  if (user.GetDword(settings::kFullLogKey, settings::kTurnOnFullLog, 0) != 0) return 0;
  return static_cast<int>(
      user.GetDword(settings::kProductKey, settings::kLogLevel, settings::kLogLevelDefault));
}

Status ConfigureLoggingFromSettings(SettingsStore& user, SettingsStore& machine,
                                    const std::filesystem::path& folder) {
  Status s = ConfigureLogging(LogLevelFromSettings(user), folder.string());
  for (SettingsStore* store : {&user, &machine}) {
    // Each store's warning is taken once, so a second call logs nothing.
    std::string warning = store->TakeLoadWarning();
    if (!warning.empty()) LogWarn(nullptr, "%s", warning.c_str());
  }
  return s;
}

StartCommandLine ParseStartCommandLine(const std::string& commandLine) {
  StartCommandLine result;
  if (commandLine.rfind("update", 0) == 0) {
    result.updateMode = true;
    // Skips "update" and the character after it: "update /opt/p" gives "/opt/p".
    if (commandLine.size() > 7) result.installedPath = commandLine.substr(7);
    return result;
  }
  result.rest = commandLine;
  // Removes every occurrence: "a reset b reset" becomes "a  b " with reset set.
  for (std::size_t pos; (pos = result.rest.find("reset")) != std::string::npos;) {
    result.rest.erase(pos, 5);
    result.reset = true;
  }
  return result;
}

std::optional<Status> TakeAutoUpdateResult(SettingsStore& user) {
  auto value = user.GetDword(settings::kProductKey, settings::kAutoUpdateResult);
  // Deleted before the absence check, so a result is reported at most once.
  user.DeleteValue(settings::kProductKey, settings::kAutoUpdateResult);
  if (!value) return std::nullopt;
  return static_cast<Status>(*value);
}

unsigned AutoUpdateResultMessageId(Status result) {
  if (result == kOk) return 138;
  if (result == kAccessDenied) return 139;
  return 140;
}

Status RunUpdateMode(const std::filesystem::path& self, const std::filesystem::path& installed,
                     SettingsStore& user, const UpdateModeOptions& options) {
  // With zero attempts, the loop never runs and kFail is stored.
  Status status = kFail;
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    status = CopyOver(self, installed);
    if (Succeeded(status)) break;
    LogWarn("AutoUpdater", "replacing %s failed: 0x%08X", installed.c_str(),
            static_cast<unsigned>(status));
    // Waits only between attempts, never after the last one; options.sleep lets callers avoid a
    // real wait.
    if (attempt + 1 < options.attempts) {
      if (options.sleep) options.sleep(options.retryDelay);
      else std::this_thread::sleep_for(options.retryDelay);
    }
  }
  user.SetDword(settings::kProductKey, settings::kAutoUpdateResult, static_cast<std::uint32_t>(status));
  return status;
}

Status StartInstalledProgram(const std::filesystem::path& installed) {
  std::string path = installed.string();
  // argv[0] is the program's own path, and execv needs a null-terminated argument list.
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return StatusFromErrno(errno);
}

}  // namespace zeph
