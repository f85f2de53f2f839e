// ShellTree: the local computer seen as a tree of display names, and the mapping of a local
// store path to a file-system path.
//
//   ""                          the root ("Desktop"), a virtual folder holding:
//   "<home name>/..."           the user's home folder (display name: its last component)
//   "Computer/"                 a virtual folder holding one entry per mounted volume:
//   "Computer/NAME (MOUNT)/..." the volume mounted at MOUNT ("Root (/)" for the root file
//                               system, else NAME is the mount point's last component)
//
// Directly below "Computer", a display name of the form "NAME (/abs/path)" stands for that
// path, the way a drive's display name stands for its drive.
//
// Safety: every path component must be a safe name (not empty, ".", "..", and without NUL);
// an unsafe one gives kInvalidName (0x8007007B). Folders between the volume (or home) and
// the last component must not be symbolic links (kAccessDenied): a path never leaves the
// folder tree it names through a link. The last component is the caller's to open without
// following links.
//
// Volumes: read from a mounts table (/proc/self/mounts) at each listing; pseudo file systems
// (proc, sysfs, cgroup, tmpfs, ...), mounts under /proc, /sys, /dev, /snap and /run (except
// /run/media) and mount points that are not folders are left out; the root always stays.
//
// Threads: const after construction; every member may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace zeph {

// True when `name` can be a file or folder name inside a folder: not empty, not "." or
// "..", without "/" or NUL.
bool IsSafeName(std::string_view name);

class ShellTree {
 public:
  enum class Kind { kDesktop, kComputer, kFileSystem };

  struct Resolved {
    Kind kind = Kind::kFileSystem;
    std::string fsPath;  // for kFileSystem
    bool isBase = false; // the path is the home folder or a volume itself
  };

  struct Volume {
    std::string displayName;  // "NAME (MOUNT)"
    std::string mountPath;
  };

  // `home`: the home folder; `mountsFile`: the mounts table to read.
  ShellTree(std::string home, std::string mountsFile);

  const std::string& home() const { return home_; }
  const std::string& homeName() const { return homeName_; }
  static const char* ComputerName() { return "Computer"; }

  // Maps a store path (folder paths end with "/") to what it names.
  Status Resolve(const std::string& storePath, Resolved* out) const;

  // The mounted volumes, sorted by display name without regard to case.
  std::vector<Volume> Volumes() const;

  // Display name of a volume mounted at `mountPath`.
  static std::string VolumeDisplayName(const std::string& mountPath);

 private:
  std::string home_;
  std::string homeName_;
  std::string mountsFile_;
};

}  // namespace zeph
