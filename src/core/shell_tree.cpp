/*
 * Maps store paths onto the local file system by presenting the computer as a tree of display
 * names. The constructor fixes the home folder and its display name, and these never change
 * afterwards. Resolve turns a store path into a Kind, plus a file-system path for kFileSystem.
 * Volumes reads the mounts table again on every call and builds display names with
 * VolumeDisplayName. Resolve parses those same display names back into mount paths. SplitSafe and
 * IsSafeName reject any component that could step outside the named folder.
 */
#include "core/shell_tree.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace zeph {

namespace {

// Splits a store path at "/" (one trailing "/" ends a folder path and adds no component).
bool SplitSafe(std::string_view path, std::vector<std::string>* out) {
  // Drops only one trailing "/", so "a//" keeps an empty last part and is refused below.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t from = 0;
  while (true) {
    size_t slash = path.find('/', from);
    std::string_view part = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    // An empty part from "a//b" or a leading "/" fails here, so the whole path is refused.
    if (!IsSafeName(part)) return false;
    out->emplace_back(part);
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// Undoes the octal escapes of the mounts table ("\040" for a space, ...).
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Requires all three digits to exist and the first to be 0-3, so the value fits in a byte. For
    // example, "\040" gives 0*64+4*8+0 = 32.
    if (s[i] == '\\' && i + 3 < s.size() &&
        s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Matches whole components only: "/sys" and "/sys/x" match "/sys", but "/sysroot" does not.
bool StartsWithDir(const std::string& path, const char* dir) {
  size_t n = std::char_traits<char>::length(dir);
  return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

bool IsPseudoType(const std::string& type) {
  static const std::set<std::string> kPseudo = {
      "proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "tmpfs", "mqueue",
      "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl",
      "hugetlbfs", "autofs", "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs",
      "ramfs", "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "nfsd", "overlay"};
  return kPseudo.count(type) != 0;
}

}  // namespace

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

ShellTree::ShellTree(std::string home, std::string mountsFile)
    : home_(std::move(home)), mountsFile_(std::move(mountsFile)) {
  while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
  // For "/home/u" this gives "u". For "/", the part after the slash is empty, so the unsafe-name
  // check below falls back to "Home".
  size_t slash = home_.rfind('/');
  homeName_ = slash == std::string::npos ? home_ : home_.substr(slash + 1);
  // A home named "Computer" would be shadowed, because Resolve tests the computer prefix first.
  if (!IsSafeName(homeName_) || homeName_ == ComputerName()) homeName_ = "Home";
}

// "/mnt/data" gives "data (/mnt/data)", and "/" gives "Root (/)".
std::string ShellTree::VolumeDisplayName(const std::string& mountPath) {
  std::string name;
  if (mountPath == "/") {
    name = "Root";
  } else {
    size_t slash = mountPath.rfind('/');
    name = mountPath.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return name + " (" + mountPath + ")";
}

std::vector<ShellTree::Volume> ShellTree::Volumes() const {
  std::vector<Volume> out;
  std::set<std::string> seen;
  std::ifstream in(mountsFile_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mount, type;
    // Lines with fewer than three fields are skipped, as is a missing or unreadable table, which
    // leaves only the root.
    if (!(fields >> device >> mount >> type)) continue;
    mount = Unescape(mount);
    if (mount.empty() || mount[0] != '/') continue;
    if (mount == "/") continue;  // listed below in any case
    if (IsPseudoType(type)) continue;
    if (StartsWithDir(mount, "/proc") || StartsWithDir(mount, "/sys") ||
        StartsWithDir(mount, "/dev") || StartsWithDir(mount, "/snap") ||
        (StartsWithDir(mount, "/run") && !StartsWithDir(mount, "/run/media")))
      continue;
    // An escaped newline can appear only after Unescape, so this check must come after it.
    if (mount.find('\n') != std::string::npos) continue;
    struct stat st;
    if (stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The set keeps the first entry when one mount point is listed more than once, for example
    // stacked mounts.
    if (seen.insert(mount).second) out.push_back({VolumeDisplayName(mount), mount});
  }
  out.push_back({VolumeDisplayName("/"), "/"});
  std::sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) {
    int c = strcasecmp(a.displayName.c_str(), b.displayName.c_str());
    // Names equal apart from case are ordered by bytes, so the order does not depend on the
    // table's order.
    return c != 0 ? c < 0 : a.displayName < b.displayName;
  });
  return out;
}

Status ShellTree::Resolve(const std::string& storePath, Resolved* out) const {
  *out = Resolved{};
  std::vector<std::string> parts;
  std::string fs;
  const std::string computer = std::string(ComputerName()) + "/";
  // An empty path is the root; it is checked before the prefix test so that it never reaches
  // SplitSafe.
  if (storePath.empty()) {
    out->kind = Kind::kDesktop;
    return kOk;
  }
  // Both "Computer" and "Computer/" leave rest empty, because the substr start is capped at the
  // path's size.
  if (storePath.compare(0, computer.size(), computer) == 0 || storePath == ComputerName()) {
    std::string_view rest = std::string_view(storePath).substr(std::min(storePath.size(), computer.size()));
    if (rest.empty()) {
      out->kind = Kind::kComputer;
      return kOk;
    }
    // "NAME (/mount/path)": NAME holds no "/", so the first "/" opens the mount path, and the
    // first ")/" (or a final ")") closes it.
    size_t open = rest.find('/');
    // For "Data (/mnt/data)/a/b", open is 6 and rest.substr(4,2) is " (". NAME itself is checked
    // only for NUL; the mount path alone decides fsPath.
    if (open < 2 || rest.substr(open - 2, 2) != " (") return kFileNotFound;
    size_t close = rest.find(")/", open);
    // Without ")/", the volume itself is named, as in "Data (/mnt/data)", so the final ")" closes
    // it.
    if (close == std::string_view::npos) {
      if (rest.back() != ')') return kFileNotFound;
      close = rest.size() - 1;
    }
    if (std::string_view(rest.substr(0, open - 2)).find('\0') != std::string_view::npos)
      return kInvalidName;
    // Continuing the example: close is 15, so fs is "/mnt/data" and below is "a/b".
    fs = std::string(rest.substr(open, close - open));
    std::vector<std::string> mountParts;
    if (!SplitSafe(std::string_view(fs).substr(1), &mountParts)) return kInvalidName;
    std::string_view below = close + 2 <= rest.size() ? rest.substr(close + 2) : std::string_view();
    if (!SplitSafe(below, &parts)) return kInvalidName;
  } else {
    // For home "/home/u", "u/Documents/" gives parts [u, Documents]; the first part must be the
    // home name and is then dropped.
    if (!SplitSafe(storePath, &parts)) return kInvalidName;
    if (parts.empty() || parts[0] != homeName_) return kFileNotFound;
    parts.erase(parts.begin());
    fs = home_;
  }
  out->isBase = parts.empty();
  for (size_t i = 0; i < parts.size(); ++i) {
    // Avoids a double slash under the root: "Computer/Root (/)/x" gives "/x".
    if (fs.empty() || fs.back() != '/') fs += '/';
    fs += parts[i];
    // Only the intermediate folders are checked for links; the last component is left to the
    // caller. For "/mnt/data/a/b", only "/mnt/data/a" is checked.
    if (i + 1 < parts.size()) {
      struct stat st;
      if (lstat(fs.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kAccessDenied;
    }
  }
  out->kind = Kind::kFileSystem;
  out->fsPath = std::move(fs);
  return kOk;
}

}  // namespace zeph
