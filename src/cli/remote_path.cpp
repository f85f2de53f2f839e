/*
 * Turns command-line remote path text into a list of names and rebuilds store paths from a prefix
 * of those names. ParseRemotePath fills RemotePath::names, and the three path methods call Join
 * with the first name, all names, or all but the last, so each result starts and ends with "/".
 */
#include "cli/remote_path.h"

namespace zeph::cli {
namespace {

// Writes "/" and then each of the first `count` names followed by "/". For {"My Disk","a"} with
// count 2 it gives "/My Disk/a/", and count 0 gives "/". `count` must not exceed names.size().
std::string Join(const std::vector<std::string>& names, std::size_t count) {
  std::string path = "/";
  for (std::size_t i = 0; i < count; ++i) {
    path.append(names[i]);
    path.push_back('/');
  }
  return path;
}

}  // namespace

std::string RemotePath::SpaceRootPath() const { return Join(names, 1); }
std::string RemotePath::FolderPath() const { return Join(names, names.size()); }
std::string RemotePath::ParentPath() const { return Join(names, names.size() - 1); }

bool ParseRemotePath(const std::string& text, RemotePath* path, std::string* error) {
  if (text.empty() || text[0] != '/') {
    *error = "a remote path starts with \"/\" and the space's name, e.g. \"/My Disk/reports\"";
    return false;
  }
  path->names.clear();
  std::size_t start = 1;
  // The loop runs while `start` is at most the text length, so a name that ends at the end of the
  // text is still read. For "/a/b" it reads "a" (start moves to 3), then "b" (end becomes 4, start
  // becomes 5) and stops; "/" alone breaks at once with no names.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    const bool last = end == text.size();
    if (name.empty() && last) break;  // trailing "/"
    if (name.empty() || name == "." || name == "..") {
      *error = "\"" + text + "\" has an empty, \".\" or \"..\" name";
      return false;
    }
    path->names.push_back(std::move(name));
    start = end + 1;
  }
  return true;
}

}  // namespace zeph::cli
