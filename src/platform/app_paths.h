// AppPaths: the folders where the client keeps its files.
//
//   user config     $XDG_CONFIG_HOME/VelmorDataSMB   (default ~/.config/...)   settings.ini
//   machine config  /etc/xdg/VelmorDataSMB                                    settings.ini
//   data            $XDG_DATA_HOME/VelmorDataSMB     (default ~/.local/share/...)
//                   task store, sync.cfg, diagnosis library
//   state           $XDG_STATE_HOME/VelmorDataSMB    (default ~/.local/state/...)  logs
//   runtime         $XDG_RUNTIME_DIR                 (fallback /tmp/zeph-<uid>)
//   autostart       $XDG_CONFIG_HOME/autostart
//
// An XDG variable that is unset, empty or not an absolute path is ignored.
// SetProfile(DIR) puts everything under DIR instead: DIR/config, DIR/machine,
// DIR/data, DIR/state, DIR/run, DIR/autostart (tests and `--profile DIR`).
//
// The getters only compute paths; nothing is created until a caller asks
// (MakeDirectories, EnsurePrivateDirectory).
//
// Threads: all functions are thread-safe; the profile is guarded by one
// internal mutex. Set the profile at start-up, before other threads read
// paths: a component that already took a path keeps it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/status.h"

namespace zeph {

class AppPaths {
 public:
  // The product's folder name below the XDG base folders.
  static constexpr const char* kProductFolder = "VelmorDataSMB";
  static constexpr const char* kSettingsFileName = "settings.ini";

  static std::filesystem::path UserConfigDir();
  static std::filesystem::path MachineConfigDir();
  static std::filesystem::path DataDir();
  static std::filesystem::path StateDir();
  static std::filesystem::path RuntimeDir();
  static std::filesystem::path AutostartDir();

  static std::filesystem::path UserSettingsFile() { return UserConfigDir() / kSettingsFileName; }
  static std::filesystem::path MachineSettingsFile() {
    return MachineConfigDir() / kSettingsFileName;
  }

  // Puts every folder under `dir` (made absolute); an empty path restores
  // the standard folders.
  static void SetProfile(const std::filesystem::path& dir);
  // The current profile folder, empty when none is set.
  static std::filesystem::path Profile();
};

// Creates `dir` and its missing parents with `mode` (before umask). Returns
// kOk when it exists as a folder afterwards (also when it existed before),
// else a status from the failing call's errno (kFileExists when a non-folder
// is in the way).
Status MakeDirectories(const std::filesystem::path& dir, mode_t mode = 0755);

// Makes sure `dir` is a folder owned by this user that nobody else can enter:
// creates it (and its parents) when missing, refuses a symbolic link or a
// folder of another owner (kAccessDenied), and tightens a looser mode to 0700.
// For folders in shared places such as /tmp.
Status EnsurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace zeph
