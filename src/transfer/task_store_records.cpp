/*
 * Converts family and task records to and from the byte layouts of the store's files. Encoding
 * fills a zeroed buffer field by field at fixed offsets, using the little-endian helpers and the
 * UTF-16 text writer. Decoding checks sizes, magic, version and kinds before it reads any field.
 * DecodeFamily copies every accepted family layout into a zeroed buffer shaped as version 3, so
 * one set of offsets reads them all. Stored enum values are mapped back through range checks, and
 * the names and ids of folders and files are rebuilt from stored paths and 64-bit ids.
 */
#include "transfer/task_store_records.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "transfer/task_family.h"
#include "transfer/utf16_text.h"

namespace zeph {

using namespace taskfile;

namespace {

// --- little-endian helpers

void Put32(std::uint8_t* p, std::uint32_t v) {
  // Byte i holds bits 8i to 8i+7, so 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte and shifts left, which rebuilds the value Put32 wrote.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// The signed forms reinterpret the two's-complement bits, so -1 is stored as four 0xFF bytes and
// read back as -1.
void PutI32(std::uint8_t* p, std::int32_t v) { Put32(p, static_cast<std::uint32_t>(v)); }
void PutI64(std::uint8_t* p, std::int64_t v) { Put64(p, static_cast<std::uint64_t>(v)); }
std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(Get32(p)); }
std::int64_t GetI64(const std::uint8_t* p) { return static_cast<std::int64_t>(Get64(p)); }

// Family record offsets.
constexpr std::size_t kFamMagic = 0, kFamVersion = 4, kFamSize = 8, kFamId = 12,
                      kFamState = 16, kFamCanceling = 20, kFamLastError = 24,
                      kFamOverwrite = 28, kFamReserved = 32, kFamIsDownload = 36,
                      kFamSourcePath = 40, kFamDestinationPath = 562, kFamExpected = 1340,
                      kFamBytesDone = 1348, kFamCreated = 1356, kFamElapsed = 1364,
                      kFamKind = 1372, kFamUploadCode = 1376, kFamTailLength = 1898;
// Task record offsets.
constexpr std::size_t kTaskSize = 0, kTaskFamily = 4, kTaskId = 8, kTaskKind = 12;
// Directory and file fields both start after the 16-byte task header, and each text field is
// kTextBytes (522) long, e.g. 16 + 522 = 538.
constexpr std::size_t kDirSource = 16, kDirParent = 538, kDirCreated = 1060,
                      kDirSourceId = 1582, kDirParentId = 1590, kDirCreatedId = 1598,
                      kDirWalkMode = 1606;
// The bitmap words of a file task start at kFileRecordBaseSize, right after the block size at
// 2152.
constexpr std::size_t kFileSize = 16, kFileModify = 24, kFileSourcePath = 32,
                      kFileFolderPath = 554, kFileDestPath = 1076, kFileSourceId = 1598,
                      kFileFolderId = 1606, kFileDestId = 1614, kFileStep = 1622,
                      kFileToken = 1626, kFileBlocks = 2148, kFileBlockSize = 2152;

// Any stored value other than the four listed, negative ones included, maps to paused.
FamilyState StateFromStored(std::int32_t v) {
  switch (v) {
    case 0: return FamilyState::kWaiting;
    case 1: return FamilyState::kPaused;
    case 3: return FamilyState::kRunning;
    case 5: return FamilyState::kFinished;
    default: return FamilyState::kPaused;  // unknown: keep the tasks, let the user decide
  }
}

// Values 0 to 5 are cast straight to the enum, so the stored numbers must match its enumerators;
// anything else becomes kAsk.
OverwritePolicy PolicyFromStored(std::int32_t v) {
  if (v < 0 || v > 5) return OverwritePolicy::kAsk;  // unknown: never overwrite on a guess
  return static_cast<OverwritePolicy>(v);
}

// Entries come out in ascending id order, e.g. {3:"x", 9:"y"} gives "3:x;\r\n9:y;\r\n".
std::string NotesText(const std::map<std::int32_t, std::string>& notes) {
  std::string text;
  for (const auto& [id, note] : notes) {
    text.append(std::to_string(id));
    text.push_back(':');
    // A line break inside a note must not end its entry (";\r\n" separates entries).
    for (std::size_t i = 0; i < note.size(); ++i) {
      // Only the carriage return of a CR LF pair is dropped, so a note "a;\r\nb" is stored as
      // "a;\nb" and no longer contains the separator.
      if (note[i] == '\r' && i + 1 < note.size() && note[i + 1] == '\n') continue;
      text.push_back(note[i]);
    }
    text.append(";\r\n");
  }
  return text;
}

// Splits on ";\r\n" and takes the digits before the first colon as the id; a last piece without a
// separator is still parsed.
std::map<std::int32_t, std::string> ParseNotes(const std::string& text) {
  std::map<std::int32_t, std::string> notes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(";\r\n", pos);
    std::string piece = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 3;
    std::size_t colon = piece.find(':');
    // Pieces with no colon, an empty id or an empty note are dropped.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= piece.size()) continue;
    std::int32_t id = 0;
    const char* first = piece.data();
    const char* last = piece.data() + colon;
    auto [ptr, ec] = std::from_chars(first, last, id);
    // The number must fill the text before the colon exactly (a leading '-' is accepted), so
    // "12a:x" is dropped; a repeated id keeps the later note.
    if (ec != std::errc() || ptr != last) continue;
    notes[id] = piece.substr(colon + 1);
  }
  return notes;
}

// A stored 0 means no id and yields an empty std::any; any other value is held as a std::uint64_t.
std::any IdFromStored(std::uint64_t id) { return id != 0 ? std::any(id) : std::any(); }

// Only a versionId holding a std::string counts as a token; any other content, or none, gives an
// empty text.
std::string TokenOf(const ItemInfo& item) {
  if (const auto* s = std::any_cast<std::string>(&item.versionId)) return *s;
  return std::string();
}

// Reads a path field; false when it fills the field (it may have been cut).
bool ReadPath(const std::uint8_t* p, std::string* out, const char* what, std::string* why) {
  // `full` reports a text that used all kTextUnits units; the text read is still left in *out.
  bool full = false;
  *out = ReadUtf16Field(p, kTextUnits, &full);
  if (full) {
    if (why) {
      why->assign("path field full (possibly cut): ");
      why->append(what);
    }
    return false;
  }
  return true;
}

// The folder's name is the last component of its stored path.
ContainerInfo FolderFrom(const std::string& path, std::uint64_t id) {
  ContainerInfo info;
  info.path = path;
  info.name = LastPathComponent(path);
  info.id = IdFromStored(id);
  return info;
}

}  // namespace

// Drops one trailing slash before taking the text after the last one: "a/b/" gives "b", "b" gives
// "b" and "/" gives an empty string.
std::string LastPathComponent(const std::string& path) {
  std::string p = path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

FamilyRecord FamilyRecordOf(const TaskFamily& family) {
  FamilyRecord r;
  r.id = family.id();
  r.state = family.state.load();
  // Any nonzero canceling value is stored as 1.
  r.canceling = family.canceling.load() != 0 ? 1 : 0;
  r.lastError = family.lastError.load();
  r.overwritePolicy = family.overwritePolicy.load();
  r.kind = family.kind();
  r.sourcePath = family.sourcePath();
  r.destinationPath = family.destinationPath();
  // All kPasswordSize bytes are copied unchanged from the family.
  std::memcpy(r.password.data(), family.password.data(), kPasswordSize);
  FamilyProgress progress = family.Progress();
  r.expectedBytes = progress.expectedBytes;
  r.bytesDone = progress.bytesDone;
  r.elapsed = progress.elapsed;
  r.createdTime = family.createdTime;
  // The upload code is kept only when the family owns its source or destination; otherwise it
  // stays empty and is written as an empty field.
  if (family.ownsSource() || family.ownsDestination()) r.uploadCode = family.uploadCode;
  r.skippedNotes = family.skippedNotes();
  return r;
}

std::vector<std::uint8_t> EncodeFamily(const FamilyRecord& r) {
  // The tail is the notes text in UTF-16 plus one NUL unit, and stays empty without notes: notes
  // {7:"a"} give 7 units, a tail length of 14 and a 1916-byte file.
  std::u16string tail;
  if (!r.skippedNotes.empty()) {
    tail = Utf8ToUtf16(NotesText(r.skippedNotes));
    tail.push_back(u'\0');
  }
  // The buffer starts zeroed, so the reserved field, the unused units of each text field and every
  // byte not written below are 0.
  std::vector<std::uint8_t> out(kFamilyFixedSize + 2 * tail.size(), 0);
  std::uint8_t* p = out.data();
  Put32(p + kFamMagic, kFamilyMagic);
  PutI32(p + kFamVersion, kFamilyVersion);
  Put32(p + kFamSize, static_cast<std::uint32_t>(kFamilyFixedSize));
  PutI32(p + kFamId, r.id);
  PutI32(p + kFamState, static_cast<std::int32_t>(r.state));
  PutI32(p + kFamCanceling, r.canceling);
  PutI32(p + kFamLastError, r.lastError);
  PutI32(p + kFamOverwrite, static_cast<std::int32_t>(r.overwritePolicy));
  PutI32(p + kFamReserved, 0);
  // The download flag is written besides the kind at kFamKind; DecodeFamily derives the kind of
  // the 1364-byte early layout from it.
  PutI32(p + kFamIsDownload, r.kind == FamilyKind::kDownload ? 1 : 0);
  WriteUtf16Field(r.sourcePath, p + kFamSourcePath, kTextUnits);
  WriteUtf16Field(r.destinationPath, p + kFamDestinationPath, kTextUnits);
  std::memcpy(p + kPasswordOffset, r.password.data(), kPasswordSize);
  // An absent expected size is stored as -1, the value DecodeFamily reads back as absent.
  PutI64(p + kFamExpected, r.expectedBytes ? *r.expectedBytes : -1);
  PutI64(p + kFamBytesDone, r.bytesDone);
  PutI64(p + kFamCreated, r.createdTime);
  PutI64(p + kFamElapsed, r.elapsed);
  PutI32(p + kFamKind, static_cast<std::int32_t>(r.kind));
  WriteUtf16Field(r.uploadCode, p + kFamUploadCode, kTextUnits);
  // The tail length is counted in bytes, not units.
  Put32(p + kFamTailLength, static_cast<std::uint32_t>(2 * tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // Each unit goes low byte first, the UTF-16LE order the reader uses.
    p[kFamilyFixedSize + 2 * i] = static_cast<std::uint8_t>(tail[i] & 0xFF);
    p[kFamilyFixedSize + 2 * i + 1] = static_cast<std::uint8_t>(tail[i] >> 8);
  }
  return out;
}

bool DecodeFamily(const std::uint8_t* data, std::size_t size, FamilyRecord* record,
                  std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) why->assign(reason);
    return false;
  };
  // Every accepted layout is copied into this zeroed buffer of version 3 size, so the reads below
  // use one set of offsets and any field a layout lacks reads as 0.
  std::vector<std::uint8_t> rec(kFamilyFixedSize, 0);
  std::size_t tailLength = 0;
  bool earlyNoKind = false;
  // The early layouts lack the 8 bytes of magic and version, so they are copied to offset 8 to
  // line up with version 3; the 1364-byte one ends just before kFamKind, the 1368-byte one
  // includes it.
  if (size == kFamilyEarlySize) {
    std::memcpy(rec.data() + 8, data, kFamilyEarlySize);
    earlyNoKind = true;
  } else if (size == kFamilyEarlyKindSize) {
    std::memcpy(rec.data() + 8, data, kFamilyEarlyKindSize);
  } else {
    // Every other size must carry the header; a file of exactly an early size is never checked for
    // magic.
    if (size < 12) return fail("shorter than a header");
    if (Get32(data + kFamMagic) != kFamilyMagic) return fail("no FTDL magic");
    std::int32_t version = GetI32(data + kFamVersion);
    if (version == 2) {
      if (size < kFamilyV2Size) return fail("short version 2 record");
      std::memcpy(rec.data(), data, kFamilyV2Size);
      // The version 2 copy ends at kFamTailLength; clearing the upload code range makes a version
      // 2 family read with an empty upload code.
      std::memset(rec.data() + kFamUploadCode, 0, kTextBytes);
    } else if (version == 3) {
      if (size < kFamilyFixedSize) return fail("short version 3 record");
      if (Get32(data + kFamSize) != kFamilyFixedSize) return fail("wrong record size field");
      std::memcpy(rec.data(), data, kFamilyFixedSize);
      // A tail length of zero or less means no tail; a positive one must fit in the bytes after
      // the fixed part, e.g. a 1910-byte file allows at most 8.
      std::int32_t tail = GetI32(data + kFamTailLength);
      if (tail > 0) {
        if (static_cast<std::size_t>(tail) > size - kFamilyFixedSize)
          return fail("tail longer than the file");
        tailLength = static_cast<std::size_t>(tail);
      }
    } else {
      return fail("unknown version");
    }
  }
  // Complete the early layouts and version 2 into a version 3 record.
  Put32(rec.data() + kFamMagic, kFamilyMagic);
  PutI32(rec.data() + kFamVersion, kFamilyVersion);
  Put32(rec.data() + kFamSize, static_cast<std::uint32_t>(kFamilyFixedSize));
  PutI32(rec.data() + kFamTailLength, static_cast<std::int32_t>(tailLength));
  // The 1364-byte layout has no kind field, so kind 1 is derived from a nonzero download flag and
  // 0 otherwise.
  if (earlyNoKind) PutI32(rec.data() + kFamKind, GetI32(rec.data() + kFamIsDownload) != 0 ? 1 : 0);

  const std::uint8_t* p = rec.data();
  std::int32_t kind = GetI32(p + kFamKind);
  // A kind outside 0 to 2 refuses the whole file.
  if (kind < 0 || kind > 2) return fail("unknown family kind");
  FamilyRecord r;
  r.id = GetI32(p + kFamId);
  r.state = StateFromStored(GetI32(p + kFamState));
  r.canceling = GetI32(p + kFamCanceling) != 0 ? 1 : 0;
  r.lastError = GetI32(p + kFamLastError);
  r.overwritePolicy = PolicyFromStored(GetI32(p + kFamOverwrite));
  r.kind = static_cast<FamilyKind>(kind);
  r.sourcePath = ReadUtf16Field(p + kFamSourcePath, kTextUnits);
  r.destinationPath = ReadUtf16Field(p + kFamDestinationPath, kTextUnits);
  std::memcpy(r.password.data(), p + kPasswordOffset, kPasswordSize);
  std::int64_t expected = GetI64(p + kFamExpected);
  // Only -1 means absent; any other value, negative ones included, is kept.
  if (expected != -1) r.expectedBytes = expected;
  r.bytesDone = GetI64(p + kFamBytesDone);
  r.createdTime = GetI64(p + kFamCreated);
  r.elapsed = GetI64(p + kFamElapsed);
  r.uploadCode = ReadUtf16Field(p + kFamUploadCode, kTextUnits);
  // The tail is read from the caller's bytes, not from the buffer, as tailLength / 2 units, so an
  // odd last byte is ignored.
  if (tailLength >= 2) {
    r.skippedNotes =
        ParseNotes(ReadUtf16Field(data + kFamilyFixedSize, tailLength / 2));
  }
  *record = std::move(r);
  return true;
}

// Any kind other than kFileTask takes the directory layout, so both directory kinds share it.
std::vector<std::uint8_t> EncodeTask(const TaskRecord& r, FamilyKind familyKind) {
  std::vector<std::uint8_t> out;
  if (r.kind == TaskKind::kFileTask) {
    const FileTaskRecord& f = r.file;
    const std::size_t blocks = f.pendingBlocks.size();
    // One 32-bit word per 32 blocks, rounded up: 70 blocks need 3 words and a 2168-byte record,
    // while 0 blocks need none.
    const std::size_t words = (blocks + 31) / 32;
    out.assign(kFileRecordBaseSize + 4 * words, 0);
    std::uint8_t* p = out.data();
    Put32(p + kTaskSize, static_cast<std::uint32_t>(out.size()));
    PutI32(p + kTaskFamily, r.familyId);
    PutI32(p + kTaskId, r.taskId);
    PutI32(p + kTaskKind, static_cast<std::int32_t>(r.kind));
    PutI64(p + kFileSize, f.sourceFile.size);
    PutI64(p + kFileModify, f.sourceFile.modifyTime);
    WriteUtf16Field(f.sourceFile.path, p + kFileSourcePath, kTextUnits);
    WriteUtf16Field(f.destinationFolder.path, p + kFileFolderPath, kTextUnits);
    WriteUtf16Field(f.destinationFile.path, p + kFileDestPath, kTextUnits);
    Put64(p + kFileSourceId, IdAsUint64(f.sourceFile.id));
    Put64(p + kFileFolderId, IdAsUint64(f.destinationFolder.id));
    Put64(p + kFileDestId, IdAsUint64(f.destinationFile.id));
    PutI32(p + kFileStep, f.step);
    // The token is taken from the source file for a Download family and from the destination file
    // otherwise; DecodeTask puts it back on the same side.
    const ItemInfo& tokenHolder =
        familyKind == FamilyKind::kDownload ? f.sourceFile : f.destinationFile;
    WriteUtf16Field(TokenOf(tokenHolder), p + kFileToken, kTextUnits);
    Put32(p + kFileBlocks, static_cast<std::uint32_t>(blocks));
    Put32(p + kFileBlockSize, f.blockSize);
    for (std::size_t w = 0; w < words; ++w) {
      std::uint32_t word = 0;
      // Block 32w + b maps to bit b of word w, and a set bit marks a block still pending.
      for (std::size_t b = 0; b < 32 && 32 * w + b < blocks; ++b)
        if (f.pendingBlocks[32 * w + b]) word |= 1u << b;
      Put32(p + kFileRecordBaseSize + 4 * w, word);
    }
  } else {
    const DirectoryTaskRecord& d = r.directory;
    out.assign(kDirectoryRecordSize, 0);
    std::uint8_t* p = out.data();
    Put32(p + kTaskSize, static_cast<std::uint32_t>(kDirectoryRecordSize));
    PutI32(p + kTaskFamily, r.familyId);
    PutI32(p + kTaskId, r.taskId);
    PutI32(p + kTaskKind, static_cast<std::int32_t>(r.kind));
    WriteUtf16Field(d.sourceFolder.path, p + kDirSource, kTextUnits);
    WriteUtf16Field(d.destinationParent.path, p + kDirParent, kTextUnits);
    WriteUtf16Field(d.createdFolder.path, p + kDirCreated, kTextUnits);
    Put64(p + kDirSourceId, IdAsUint64(d.sourceFolder.id));
    Put64(p + kDirParentId, IdAsUint64(d.destinationParent.id));
    Put64(p + kDirCreatedId, IdAsUint64(d.createdFolder.id));
    PutI32(p + kDirWalkMode, d.walkMode);
  }
  return out;
}

bool DecodeTask(const std::uint8_t* data, std::size_t size, FamilyKind familyKind,
                TaskRecord* record, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) why->assign(reason);
    return false;
  };
  // The size field must equal the exact file size, so a cut or padded file is refused before any
  // field is read.
  if (size < kTaskHeaderSize) return fail("shorter than a task header");
  if (Get32(data + kTaskSize) != size) return fail("record size differs from the file size");
  TaskRecord r;
  r.familyId = GetI32(data + kTaskFamily);
  r.taskId = GetI32(data + kTaskId);
  std::int32_t kind = GetI32(data + kTaskKind);
  if (kind == static_cast<std::int32_t>(TaskKind::kDirectoryTask) ||
      kind == static_cast<std::int32_t>(TaskKind::kSyncDirectoryTask)) {
    // Both directory kinds need exactly 1610 bytes.
    if (size != kDirectoryRecordSize) return fail("wrong directory record size");
    r.kind = static_cast<TaskKind>(kind);
    std::string source, parent, created;
    if (!ReadPath(data + kDirSource, &source, "source folder", why) ||
        !ReadPath(data + kDirParent, &parent, "destination parent", why) ||
        !ReadPath(data + kDirCreated, &created, "created folder", why))
      return false;
    r.directory.sourceFolder = FolderFrom(source, Get64(data + kDirSourceId));
    r.directory.destinationParent = FolderFrom(parent, Get64(data + kDirParentId));
    r.directory.createdFolder = FolderFrom(created, Get64(data + kDirCreatedId));
    r.directory.walkMode = GetI32(data + kDirWalkMode);
  } else if (kind == static_cast<std::int32_t>(TaskKind::kFileTask)) {
    if (size < kFileRecordBaseSize) return fail("short file record");
    r.kind = TaskKind::kFileTask;
    // The 32-bit count is widened to 64 bits, so 4 * words cannot overflow, and the size check
    // below ensures every bitmap word lies inside the data.
    const std::uint64_t blocks = Get32(data + kFileBlocks);
    const std::uint64_t words = (blocks + 31) / 32;
    // E.g. 33 blocks need 2 words, so the file must be exactly 2164 bytes.
    if (kFileRecordBaseSize + 4 * words != size) return fail("record size does not match blocks");
    FileTaskRecord& f = r.file;
    f.blockSize = Get32(data + kFileBlockSize);
    if (f.blockSize == 0) return fail("block size 0");
    std::string sourcePath, folderPath, destPath;
    if (!ReadPath(data + kFileSourcePath, &sourcePath, "source file", why) ||
        !ReadPath(data + kFileFolderPath, &folderPath, "destination folder", why) ||
        !ReadPath(data + kFileDestPath, &destPath, "destination file", why))
      return false;
    f.sourceFile.size = GetI64(data + kFileSize);
    f.sourceFile.modifyTime = GetI64(data + kFileModify);
    f.sourceFile.path = sourcePath;
    f.sourceFile.name = LastPathComponent(sourcePath);
    f.sourceFile.id = IdFromStored(Get64(data + kFileSourceId));
    // Only one size and modify time are stored, so the destination file gets the source's values.
    f.destinationFile.size = f.sourceFile.size;
    f.destinationFile.modifyTime = f.sourceFile.modifyTime;
    f.destinationFile.path = destPath;
    f.destinationFile.name = LastPathComponent(destPath);
    f.destinationFile.id = IdFromStored(Get64(data + kFileDestId));
    f.destinationFolder = FolderFrom(folderPath, Get64(data + kFileFolderId));
    f.step = GetI32(data + kFileStep);
    std::string token = ReadUtf16Field(data + kFileToken, kTextUnits);
    // An empty token leaves versionId unset, which TokenOf encodes again as an empty text.
    if (!token.empty()) {
      ItemInfo& holder = familyKind == FamilyKind::kDownload ? f.sourceFile : f.destinationFile;
      holder.versionId = token;
    }
    // All blocks start false, and each is then set from bit b % 32 of word b / 32, the inverse of
    // EncodeTask.
    f.pendingBlocks.assign(static_cast<std::size_t>(blocks), false);
    for (std::uint64_t b = 0; b < blocks; ++b) {
      std::uint32_t word = Get32(data + kFileRecordBaseSize + 4 * (b / 32));
      f.pendingBlocks[static_cast<std::size_t>(b)] = (word >> (b % 32)) & 1u;
    }
  } else {
    return fail("unknown task kind");
  }
  *record = std::move(r);
  return true;
}

}  // namespace zeph
