// The metadata records of the object model: folders (ContainerInfo), files (ItemInfo),
// colleagues (BuddyInfo), a colleague's share of a folder (BuddyInfoEx) and the access codes
// and links of a folder (ContainerCode).
//
// Records are plain values: copying copies every field deeply (texts and std::any values);
// a copy never shares anything with its source. Text is UTF-8. Identifiers are held in a
// std::any: an unsigned 64-bit number (std::uint64_t) for the remote stores, a store-specific
// value for the local store. Records handed to a caller belong to the caller.
//
// Threads: none of these types is synchronised; the owner serialises access.
#pragma once

#include <any>
#include <cstdint>
#include <string>

namespace zeph {

enum class ObjectType : std::int32_t {
  kContainer = 1,
  kItem = 2,
  kBuddy = 4,
  kBuddyShare = 5,
};

// Folder kinds. Children of a kind-2 or kind-4 folder inherit its kind; children of the
// others are ordinary folders.
enum class ContainerKind : std::int32_t {
  kOrdinary = 0,
  kSharedWithMe = 2,
  kRoot = 3,  // root of a personal or sync space; also the local "Computer" folder
  kVezi = 4,
};

enum class EncryptionMark : std::int32_t {
  kPlain = 0,
  kEncrypted = 1,         // encrypted by the client (20 bytes longer once stored)
  kAlreadyEncrypted = 2,  // the content already is an encrypted file
};

class ObjectInfo {
 public:
  virtual ~ObjectInfo() = default;
  ObjectType type() const { return type_; }

 protected:
  explicit ObjectInfo(ObjectType type) : type_(type) {}
  ObjectInfo(const ObjectInfo&) = default;
  ObjectInfo& operator=(const ObjectInfo&) { return *this; }  // the tag never changes

 private:
  ObjectType type_;
};

class ContainerInfo : public ObjectInfo {
 public:
  ContainerInfo() : ObjectInfo(ObjectType::kContainer) {}
  ContainerInfo(const ContainerInfo&) = default;
  ContainerInfo& operator=(const ContainerInfo&) = default;

  std::string name;
  // Full path in the store, ending with "/" (the local root's path is empty). A child's path
  // is its parent's path + name + "/". The key of the store cache.
  std::string path;
  std::string ownerLabel;
  std::int64_t size = 0;
  // InvalidateChildren drops a listing only when the record it is given has this set.
  std::int32_t refreshable = 1;
  ContainerKind spaceKind = ContainerKind::kOrdinary;
  // The user's rights, a 16-bit mask; 0xFFFF is every right.
  std::int32_t privilege = 0xFFFF;
  std::int32_t reserved = 0;
  std::int32_t iconIndex = -1;
  std::int32_t selectedIconIndex = -1;
  std::any id;
};

class ItemInfo : public ObjectInfo {
 public:
  ItemInfo() : ObjectInfo(ObjectType::kItem) {}
  ItemInfo(const ItemInfo&) = default;
  ItemInfo& operator=(const ItemInfo&) = default;

  std::string name;
  std::string text2;
  // Full path in the store: parent path + name.
  std::string path;
  std::int64_t size = 0;
  // 100-ns units since 1601-01-01 UTC.
  std::int64_t modifyTime = 0;
  // When the service stored the file; for a local file its creation (birth) time, or the
  // status-change time when the file system has no birth time. Same unit.
  std::int64_t uploadTime = 0;
  EncryptionMark encryption = EncryptionMark::kPlain;
  std::int32_t inState4 = 0;
  // Base URL of the file-transfer host named for this file's upload.
  std::string transferHost;
  // Remote: the service's state "1". Local: the data still lies in name + ".tmp" (an
  // unfinished download); the file operations then work on the ".tmp" file.
  std::int32_t inState1 = 0;
  std::any id;
  std::any versionId;  // the transfer token (std::string)
  std::any linkId;
};

class BuddyInfo : public ObjectInfo {
 public:
  BuddyInfo() : ObjectInfo(ObjectType::kBuddy) {}
  BuddyInfo(const BuddyInfo&) = default;
  BuddyInfo& operator=(const BuddyInfo&) = default;

  std::string name;
  std::string email;
  std::string msn;
  std::string domain;
  std::string photo;
  std::string joinTime;
  std::any id;  // std::uint64_t from the contact list, std::int64_t from the share list
};

class BuddyInfoEx : public ObjectInfo {
 public:
  BuddyInfoEx() : ObjectInfo(ObjectType::kBuddyShare) {}
  BuddyInfoEx(const BuddyInfoEx&) = default;
  BuddyInfoEx& operator=(const BuddyInfoEx&) = default;

  BuddyInfo buddy;
  std::int32_t privilege = 0;
  std::string revertText1;
  std::string revertText2;
  std::any shareId;  // std::int64_t
};

// An access code or external link of a folder; a plain value.
struct ContainerCode {
  std::string codeId;
  std::string text2;
  std::string text3;
  std::string expireTime;
  std::string text5;
  std::string ownerOrLogo;
  std::string text7;
  std::string directoryId;
  std::string directoryName;
  std::string uploadHref;
  std::string link;
};

// The identifier as an unsigned 64-bit number; `fallback` when it holds anything else.
std::uint64_t IdAsUint64(const std::any& id, std::uint64_t fallback = 0);

}  // namespace zeph
