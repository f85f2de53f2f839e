/*
 * Computes the folders where the client keeps its files: each comes from a profile folder when one
 * is set, else from the XDG variables and the home folder. The profile lives in a function-local
 * static, and a mutex guards every access to it. SetProfile writes it, and each getter reads it
 * through UnderProfile. MakeDirectories and EnsurePrivateDirectory create folders on request.
 */
#include "platform/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace zeph {
namespace {

namespace fs = std::filesystem;

std::mutex& ProfileMutex() {
  static std::mutex mu;
  return mu;
}

fs::path& ProfileSlot() {
  // Created on first use, so no static initialisation order applies.
  static fs::path profile;  // guarded by ProfileMutex()
  return profile;
}

// The profile folder joined with `sub`, or empty when no profile is set.
fs::path UnderProfile(const char* sub) {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  if (ProfileSlot().empty()) return {};
  return ProfileSlot() / sub;
}

// An absolute path from the environment, or empty.
fs::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  // A relative value such as "cfg" is ignored, so every returned path is absolute.
  if (!v || !*v || v[0] != '/') return {};
  return fs::path(v);
}

fs::path HomeDir() {
  // HOME first, then the password entry, then "/tmp" when neither gives an absolute path.
  if (fs::path home = EnvPath("HOME"); !home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir);
  return fs::path("/tmp");
}

fs::path XdgBase(const char* var, const char* home_relative) {
  if (fs::path p = EnvPath(var); !p.empty()) return p;
  return HomeDir() / home_relative;
}

}  // namespace

fs::path AppPaths::UserConfigDir() {
  if (auto p = UnderProfile("config"); !p.empty()) return p;
  return XdgBase("XDG_CONFIG_HOME", ".config") / kProductFolder;
}

fs::path AppPaths::MachineConfigDir() {
  if (auto p = UnderProfile("machine"); !p.empty()) return p;
  return fs::path("/etc/xdg") / kProductFolder;
}

fs::path AppPaths::DataDir() {
  if (auto p = UnderProfile("data"); !p.empty()) return p;
  return XdgBase("XDG_DATA_HOME", ".local/share") / kProductFolder;
}

fs::path AppPaths::StateDir() {
  if (auto p = UnderProfile("state"); !p.empty()) return p;
  return XdgBase("XDG_STATE_HOME", ".local/state") / kProductFolder;
}

fs::path AppPaths::RuntimeDir() {
  if (auto p = UnderProfile("run"); !p.empty()) return p;
  if (fs::path p = EnvPath("XDG_RUNTIME_DIR"); !p.empty()) return p;
  // For uid 1000 this gives "/tmp/zeph-1000", a shared place that EnsurePrivateDirectory is meant
  // for.
  return fs::path("/tmp") / ("zeph-" + std::to_string(getuid()));
}

fs::path AppPaths::AutostartDir() {
  if (auto p = UnderProfile("autostart"); !p.empty()) return p;
  return XdgBase("XDG_CONFIG_HOME", ".config") / "autostart";
}

void AppPaths::SetProfile(const fs::path& dir) {
  fs::path abs;
  if (!dir.empty()) {
    std::error_code ec;
    abs = fs::absolute(dir, ec);
    // When the working folder cannot be read, the given path is kept as it is.
    if (ec) abs = dir;
    // Removes "." and ".." parts: "p/../q" under the working folder "/w" becomes "/w/q".
    abs = abs.lexically_normal();
  }
  std::lock_guard<std::mutex> lock(ProfileMutex());
  ProfileSlot() = abs;
}

fs::path AppPaths::Profile() {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  return ProfileSlot();
}

Status MakeDirectories(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return kInvalidArg;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kOk : kFileExists;
  // Only a missing path leads on to creation; other errors such as EACCES are returned at once.
  if (errno != ENOENT) return StatusFromErrno(errno);
  const fs::path parent = dir.parent_path();
  // The parent of "/" is "/", so this check ends the recursion there.
  if (!parent.empty() && parent != dir) {
    // Parents get at least owner access so that the walk can go on.
    Status s = MakeDirectories(parent, mode | S_IRWXU);
    if (Failed(s)) return s;
  }
  // EEXIST is tolerated when another process creates the folder first; the stat after it confirms
  // that the result is a folder.
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return StatusFromErrno(errno);
  if (stat(dir.c_str(), &st) != 0) return StatusFromErrno(errno);
  return S_ISDIR(st.st_mode) ? kOk : kFileExists;
}

Status EnsurePrivateDirectory(const fs::path& dir) {
  if (dir.empty()) return kInvalidArg;
  struct stat st {};
  // lstat does not follow a link, so a link placed at dir is seen as a link and refused.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return StatusFromErrno(errno);
    Status s = MakeDirectories(dir.parent_path(), 0755);
    if (Failed(s)) return s;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return StatusFromErrno(errno);
    if (lstat(dir.c_str(), &st) != 0) return StatusFromErrno(errno);
  }
  // A link gives kAccessDenied; any other non-folder gives kFileExists.
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? kAccessDenied : kFileExists;
  if (st.st_uid != geteuid()) return kAccessDenied;
  // Any group or other bit, as in 0755, leads to a chmod to 0700; a folder already at 0700 is left
  // untouched.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return StatusFromErrno(errno);
  return kOk;
}

}  // namespace zeph
