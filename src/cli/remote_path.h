// Remote paths as the command line takes them: "/SPACE/folder/file", the
// first name being a space ("/My Disk/reports/2026.xlsx"). "/" alone names
// the list of spaces; a trailing "/" is optional.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

struct RemotePath {
  std::vector<std::string> names;  // empty for "/"

  bool IsTop() const { return names.empty(); }
  bool IsSpaceRoot() const { return names.size() == 1; }
  // "/SPACE/" of the space the path lies in (not for "/").
  std::string SpaceRootPath() const;
  // The store path of the path taken as a folder: "/SPACE/a/b/".
  std::string FolderPath() const;
  // The store path of the folder that holds the last name (not for "/").
  std::string ParentPath() const;
  const std::string& Name() const { return names.back(); }
};

// False (with a one-line reason) for a path that does not start with "/",
// or has an empty, "." or ".." name.
bool ParseRemotePath(const std::string& text, RemotePath* path, std::string* error);

}  // namespace zeph::cli
