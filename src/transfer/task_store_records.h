// The binary records of the task store: family files (".tsf", "FTDL" record, version 3,
// with the early layouts it reads) and task files (".tsk", directory and file tasks).
//
// Layout rules: all numbers little-endian; texts are fixed arrays of 261 UTF-16LE units,
// NUL-terminated and zero-filled (utf16_text.h). The byte offsets are the constants below;
// they are a file format shared with other installations: never move a field.
//
// Family record, version 3 (1902 bytes, then an optional tail):
//    0 "FTDL"   4 version 3   8 fixed size 1902   12 id   16 state   20 canceling
//   24 lastError   28 overwritePolicy   32 reserved 0   36 1 when Download
//   40 sourcePath   562 destinationPath   1084 password (256 bytes, protected by the caller)
//   1340 expectedBytes (-1 absent)   1348 bytesDone   1356 createdTime   1364 elapsed
//   1372 kind   1376 upload code   1898 tail length   1902 tail: the skipped notes as UTF-16
//   text "id:note;\r\n" per entry plus one NUL unit (written only when there are notes).
// Task record, directory kinds 1 and 3 (1610 bytes):
//    0 record size   4 family id   8 task id   12 kind   16 sourceFolder.path
//   538 destinationParent.path   1060 createdFolder.path   1582/1590/1598 the three ids
//   (u64, 0 = none)   1606 walkMode
// Task record, file kind 2 (2156 + 4 n bytes, n = ceil(blocks / 32)):
//    0 record size   4 family id   8 task id   12 kind   16 source size   24 source modifyTime
//   32 source path   554 destination folder path   1076 destination file path
//   1598/1606/1614 source, folder, destination ids   1622 step   1626 transfer token
//   2148 block count   2152 block size   2156 bitmap words (bit set = block still to do)
//
// Pure functions, no state: any thread. Decoding never trusts a length it has not checked
// against the bytes it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "transfer/task.h"
#include "transfer/task_enums.h"

namespace zeph {

class TaskFamily;

namespace taskfile {
constexpr std::size_t kTextUnits = 261;
constexpr std::size_t kTextBytes = 2 * kTextUnits;  // 522
constexpr std::uint32_t kFamilyMagic = 0x4C445446u;  // "FTDL"
constexpr std::int32_t kFamilyVersion = 3;
constexpr std::size_t kFamilyFixedSize = 1902;
constexpr std::size_t kFamilyV2Size = 1898;
constexpr std::size_t kFamilyEarlySize = 1364;      // no magic, version, kind
constexpr std::size_t kFamilyEarlyKindSize = 1368;  // no magic, version
constexpr std::size_t kPasswordOffset = 1084;
constexpr std::size_t kPasswordSize = 256;
constexpr std::size_t kDirectoryRecordSize = 1610;
constexpr std::size_t kFileRecordBaseSize = 2156;
constexpr std::size_t kTaskHeaderSize = 16;
constexpr std::uint32_t kDefaultBlockSize = 32768;
}  // namespace taskfile

// The stored fields of a family.
struct FamilyRecord {
  std::int32_t id = 0;
  FamilyState state = FamilyState::kWaiting;
  std::int32_t canceling = 0;
  Status lastError = kOk;
  OverwritePolicy overwritePolicy = OverwritePolicy::kAsk;
  FamilyKind kind = FamilyKind::kUpload;
  std::string sourcePath;
  std::string destinationPath;
  // The 256 bytes of the password field, exactly as they go to or come from the file.
  std::array<char, taskfile::kPasswordSize> password{};
  std::optional<std::int64_t> expectedBytes;
  std::int64_t bytesDone = 0;
  std::int64_t createdTime = 0;
  std::int64_t elapsed = 0;
  std::string uploadCode;
  std::map<std::int32_t, std::string> skippedNotes;
};

// A snapshot of `family` (its password in the clear, as the family holds it).
FamilyRecord FamilyRecordOf(const TaskFamily& family);

// The family file's bytes. `record.password` is written as it is.
std::vector<std::uint8_t> EncodeFamily(const FamilyRecord& record);
// Reads a whole family file of any known layout (1364 / 1368 bytes, version 2 or 3). On
// failure returns false and says why in `why`. `record.password` is the field as stored.
bool DecodeFamily(const std::uint8_t* data, std::size_t size, FamilyRecord* record,
                  std::string* why);

// The task file's bytes. The transfer token is taken from the source file's versionId for a
// Download family, from the destination file's otherwise.
std::vector<std::uint8_t> EncodeTask(const TaskRecord& record, FamilyKind familyKind);
// Reads a whole task file: the record size must equal `size`, the kind's size rules must
// hold and the block size must not be 0. Names and ids of the folders and files are rebuilt
// from their paths. A path that fills its field to the last unit may have been cut when it
// was written; such a record is refused, so that a transfer never resumes at a wrong path.
bool DecodeTask(const std::uint8_t* data, std::size_t size, FamilyKind familyKind,
                TaskRecord* record, std::string* why);

// The last component of a store path, without its final "/".
std::string LastPathComponent(const std::string& path);

}  // namespace zeph
