/*
 * Implements the remote commands ls, mkdir, rm, rename, mv and cp. Each command checks its
 * arguments and parses every RemotePath first, and usage errors return kExitUsage before
 * WithSpaces is called. The real work then runs in a lambda given to WithSpaces. The lambda
 * receives the signed-in spaces and a subject string it may set to the path being worked on, and
 * it returns a Status. Objects are found by parent path and name through FindStoreChild or
 * FindRemoteObject, then cast to ContainerInfo or ItemInfo by type for the matching DataStore
 * call. mv and cp share Transfer.
 */
#include "cli/remote_commands.h"

#include <cstdio>
#include <memory>

#include "cli/cli_app.h"
#include "cli/listing_output.h"
#include "cli/remote_path.h"
#include "cli/remote_spaces.h"
#include "core/store_listing.h"

namespace zeph::cli {
namespace {

// Returning kExitUsage lets callers write `return Usage(...)` directly.
int Usage(const char* command, const char* usage, const std::string& why) {
  std::fprintf(stderr, "zeph %s: %s\nUsage: %s\n", command, why.c_str(), usage);
  return kExitUsage;
}

// Parses every path argument; prints the reason and returns false on a bad one.
bool ParsePaths(const char* command, const std::vector<std::string>& texts,
                std::vector<RemotePath>* paths) {
  // Parsing stops at the first bad path.
  for (const auto& text : texts) {
    RemotePath path;
    std::string error;
    if (!ParseRemotePath(text, &path, &error)) {
      std::fprintf(stderr, "zeph %s: %s\n", command, error.c_str());
      return false;
    }
    paths->push_back(std::move(path));
  }
  return true;
}

bool IsFolder(const ObjectInfo& info) { return info.type() == ObjectType::kContainer; }

// Moves or copies each source into the target folder of the same space.
int Transfer(CliApp& app, const std::vector<std::string>& args, bool copy) {
  const char* command = copy ? "cp" : "mv";
  const char* usage = copy ? "zeph cp PATH... TARGET_DIR [--overwrite]"
                           : "zeph mv PATH... TARGET_DIR [--overwrite]";
  bool overwrite = false;
  std::vector<std::string> texts;
  for (const auto& a : args) {
    // --overwrite may appear anywhere among the paths.
    if (a == "--overwrite") overwrite = true;
    else if (!a.empty() && a[0] == '-') return Usage(command, usage, "unknown option '" + a + "'");
    else texts.push_back(a);
  }
  // At least one source and the target are needed.
  if (texts.size() < 2) return Usage(command, usage, "name the paths and the target folder");
  std::vector<RemotePath> paths;
  if (!ParsePaths(command, texts, &paths)) return kExitUsage;
  // The last path is the target folder; all the others are sources.
  RemotePath target = paths.back();
  paths.pop_back();
  for (const auto& p : paths) {
    if (p.IsTop() || p.IsSpaceRoot()) return Usage(command, usage, "a whole space cannot be moved or copied");
    // names[0] is the space. So "/My Disk/a.txt" into "/Other/x" is rejected, as is a target of
    // "/".
    if (target.IsTop() || p.names[0] != target.names[0])
      return Usage(command, usage, "the target folder must lie in the same space as " + p.FolderPath());
  }
  // Until a source is reached, the subject is the target folder.
  return WithSpaces(app, command, target.FolderPath(), [&](VelmorSignedInSpaces& spaces, std::string& subject) {
    DataStore* store = SpaceOf(spaces, target);
    // The target's space is not among the signed-in spaces.
    if (!store) return kFileNotFound;
    ContainerInfo targetFolder;
    // The target must already exist as a folder in that space.
    Status s = FindStoreFolder(*store, target.FolderPath(), &targetFolder);
    if (Failed(s)) return s;
    // Sources are handled in order, and the first failure returns at once. Sources already moved
    // or copied stay where they went.
    for (const auto& p : paths) {
      subject = p.names.size() > 1 ? p.ParentPath() + p.Name() : p.FolderPath();
      ContainerInfo sourceFolder;
      std::unique_ptr<ObjectInfo> object;
      // The source's parent folder is passed to the store as the folder the object leaves.
      if (Failed(s = FindStoreFolder(*store, p.ParentPath(), &sourceFolder))) return s;
      if (Failed(s = FindStoreChild(*store, p.ParentPath(), p.Name(), &object))) return s;
      if (IsFolder(*object)) {
        if (copy) return kNotImplemented;  // the service copies files only
        // The overwrite flag goes to the store as 1 or 0.
        s = store->MoveContainer(static_cast<ContainerInfo&>(*object), sourceFolder, targetFolder,
                                 overwrite ? 1 : 0);
      } else if (copy) {
        s = store->CopyItem(static_cast<ItemInfo&>(*object), sourceFolder, targetFolder, overwrite ? 1 : 0);
      } else {
        s = store->MoveItem(static_cast<ItemInfo&>(*object), sourceFolder, targetFolder, overwrite ? 1 : 0);
      }
      if (Failed(s)) return s;
    }
    return kOk;
  });
}

}  // namespace

int RunRemoteLs(CliApp& app, const std::string& text, bool longFormat, const std::string& sort) {
  RemotePath path;
  std::string error;
  // An empty path means "/", the list of spaces.
  if (!ParseRemotePath(text.empty() ? "/" : text, &path, &error)) {
    std::fprintf(stderr, "zeph ls: %s\n", error.c_str());
    return kExitUsage;
  }
  ItemSortOrder order = ItemSortOrder::kTitle;
  // Without --sort the order stays kTitle. An unknown order is a usage error, checked before
  // signing in.
  if (!sort.empty() && !ParseSortOrder(sort, &order)) {
    std::fprintf(stderr, "zeph ls: unknown order '%s'\n", sort.c_str());
    return kExitUsage;
  }
  Listing entries;
  int code = WithSpaces(app, "ls", path.FolderPath(), [&](VelmorSignedInSpaces& spaces, std::string&) {
    // The listing is cleared first so that every run of the lambda starts empty.
    entries.clear();
    // "/" lists one folder entry per signed-in space from its root info, and no sort order
    // applies.
    if (path.IsTop()) {
      for (DataStore* space : spaces.spaces())
        entries.push_back(std::make_unique<ContainerInfo>(space->RootInfo()));
      return kOk;
    }
    DataStore* store = SpaceOf(spaces, path);
    if (!store) return kFileNotFound;
    // Remote listings are not re-sorted locally with SortFiles.
    store->SetSortOrder(order);  // the service sorts the pages
    if (path.IsSpaceRoot()) return ListStoreFolder(*store, path.FolderPath(), &entries);
    std::unique_ptr<ObjectInfo> object;
    // For a deeper path the last name is looked up in its parent. A folder is listed, and a file
    // becomes a one-entry listing.
    Status s = FindStoreChild(*store, path.ParentPath(), path.Name(), &object);
    if (Failed(s)) return s;
    if (IsFolder(*object)) return ListStoreFolder(*store, path.FolderPath(), &entries);
    entries.push_back(std::move(object));
    return kOk;
  });
  // On failure nothing is printed here and the code from WithSpaces is returned.
  if (code != kExitOk) return code;
  PrintListing(entries, longFormat, app.options().json);
  return kExitOk;
}

int RunMkdirCommand(CliApp& app, const std::vector<std::string>& args) {
  const char* usage = "zeph mkdir PATH";
  // Exactly one argument is accepted, and it must not start with '-'.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    return Usage("mkdir", usage, "name one folder to make");
  std::vector<RemotePath> paths;
  if (!ParsePaths("mkdir", args, &paths)) return kExitUsage;
  const RemotePath& path = paths[0];
  if (path.IsTop() || path.IsSpaceRoot()) return Usage("mkdir", usage, "spaces cannot be made");
  return WithSpaces(app, "mkdir", path.FolderPath(), [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = SpaceOf(spaces, path);
    if (!store) return kFileNotFound;
    ContainerInfo parent;
    // The parent folder must exist; no missing parents are made.
    Status s = FindStoreFolder(*store, path.ParentPath(), &parent);
    if (Failed(s)) return s;
    // The store takes "already exists" as success (the folder is there); the
    // command says so, as mkdir does.
    std::unique_ptr<ObjectInfo> existing;
    if (Succeeded(FindStoreChild(*store, path.ParentPath(), path.Name(), &existing))) return kFileExists;
    ContainerInfo folder;
    folder.name = path.Name();
    // Only the name of the new folder is set before the store creates it under `parent`.
    return store->CreateContainer(parent, folder);
  });
}

int RunRmCommand(CliApp& app, const std::vector<std::string>& args) {
  const char* usage = "zeph rm PATH...";
  if (args.empty()) return Usage("rm", usage, "name what to delete");
  // rm takes no options, so any argument starting with '-' is rejected.
  for (const auto& a : args)
    if (!a.empty() && a[0] == '-') return Usage("rm", usage, "unknown option '" + a + "'");
  std::vector<RemotePath> paths;
  if (!ParsePaths("rm", args, &paths)) return kExitUsage;
  // Space roots are rejected before signing in, so such a request deletes nothing.
  for (const auto& p : paths)
    if (p.IsTop() || p.IsSpaceRoot()) return Usage("rm", usage, "a whole space cannot be deleted");
  return WithSpaces(app, "rm", "", [&](VelmorSignedInSpaces& spaces, std::string& subject) {
    for (const auto& p : paths) {
      // Paths are deleted in order and the first failure stops the run. Earlier deletions stay.
      subject = p.ParentPath() + p.Name();
      DataStore* store = nullptr;
      std::unique_ptr<ObjectInfo> object;
      // FindRemoteObject supplies both the space's store and the object.
      Status s = FindRemoteObject(spaces, p, &store, &object);
      if (Failed(s)) return s;
      s = IsFolder(*object) ? store->DeleteContainer(static_cast<ContainerInfo&>(*object))
                            : store->DeleteItem(static_cast<ItemInfo&>(*object));
      if (Failed(s)) return s;
    }
    return kOk;
  });
}

int RunRenameCommand(CliApp& app, const std::vector<std::string>& args) {
  const char* usage = "zeph rename PATH NEWNAME";
  if (args.size() != 2) return Usage("rename", usage, "name the path and its new name");
  const std::string& newName = args[1];
  // The new name must be non-empty, must not be "." or "..", and must contain no "/".
  if (newName.empty() || newName == "." || newName == ".." ||
      newName.find('/') != std::string::npos)
    return Usage("rename", usage, "the new name must be a plain name, without \"/\"");
  std::vector<RemotePath> paths;
  // Only the first argument is a path; the second is used as given.
  if (!ParsePaths("rename", {args[0]}, &paths)) return kExitUsage;
  const RemotePath& path = paths[0];
  if (path.IsTop() || path.IsSpaceRoot()) return Usage("rename", usage, "spaces cannot be renamed");
  // The subject is the full path of the object being renamed.
  return WithSpaces(app, "rename", path.ParentPath() + path.Name(),
                    [&](VelmorSignedInSpaces& spaces, std::string&) {
    DataStore* store = nullptr;
    std::unique_ptr<ObjectInfo> object;
    Status s = FindRemoteObject(spaces, path, &store, &object);
    if (Failed(s)) return s;
    return IsFolder(*object) ? store->RenameContainer(static_cast<ContainerInfo&>(*object), newName)
                             : store->RenameItem(static_cast<ItemInfo&>(*object), newName);
  });
}

// mv moves both folders and files.
int RunMvCommand(CliApp& app, const std::vector<std::string>& args) { return Transfer(app, args, false); }

// cp copies files only; a folder source ends the run with kNotImplemented.
int RunCpCommand(CliApp& app, const std::vector<std::string>& args) { return Transfer(app, args, true); }

}  // namespace zeph::cli
