// Access control and the shared queries of folders and files.
//
// A user has all rights (0xFFFF) in the folders of their own spaces and, in a folder
// that another user shared with them (or any folder below it), the privilege of the
// nearest share. An upload-code session has the upload right (0x40) in its one
// folder and nothing anywhere else. Callers hold the database lock when several of
// these calls must see one state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "call.h"

namespace zeph::emulator {

constexpr int kAllRights = 0xFFFF;
constexpr int kUploadRight = 0x40;
constexpr int kDownloadRight = 0x20;

inline bool can_manage(int privilege) { return privilege == 0xFFFF || privilege == 0xFBFB; }
inline bool can_upload(int privilege) { return can_manage(privilege) || (privilege & kUploadRight); }
inline bool can_download(int privilege) { return can_manage(privilege) || (privilege & kDownloadRight); }

struct DirInfo {
  std::int64_t id = 0;
  std::int64_t parent = 0;  // 0 for a space's root
  std::int64_t owner = 0;
  std::string name;
  int privilege = 0;  // the caller's rights; 0 = no access
};

struct FileInfo {
  std::int64_t id = 0;
  std::int64_t dir = 0;
  std::int64_t owner = 0;
  std::string name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t uptime = 0;
  int sec = 0;
  bool pending = false;
  std::string md5;
  std::string token;
  bool overwrite = false;
  std::string uploader;  // AUTH_PRO of the session that created a pending upload
};

// The folder with the caller's rights; nothing when it does not exist or the caller
// has no right in it (both look the same to the caller).
std::optional<DirInfo> visible_dir(Services& svc, const Session& s, std::int64_t dir_id);
std::optional<FileInfo> load_file(Db& db, std::int64_t file_id);
// The file (committed, or pending and created by this session) with the caller's
// rights in its folder; nothing when invisible.
std::optional<std::pair<FileInfo, int>> visible_file(Services& svc, const Session& s, std::int64_t file_id);

// True when dir is ancestor or lies below it.
bool is_within(Db& db, std::int64_t ancestor, std::int64_t dir);
std::optional<std::int64_t> child_dir_named(Db& db, std::int64_t parent, const std::string& name);
std::optional<std::int64_t> file_named(Db& db, std::int64_t dir, const std::string& name);

// Removes a file with its blob, ranges, tokens and link.
void delete_file(Services& svc, std::int64_t file_id);
// Removes a folder tree with all its files, shares and codes.
void delete_dir_tree(Services& svc, std::int64_t dir_id);

// Bytes used by the owner's files (pending uploads included) and the owner's quota.
std::pair<std::int64_t, std::int64_t> space_of(Db& db, std::int64_t user_id);

}  // namespace zeph::emulator
