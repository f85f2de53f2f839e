// Byte layouts of the family and task records, checked against hand-built tables, and the
// early family layouts the reader still accepts.
#include "transfer/task_store_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "transfer/utf16_text.h"

namespace zeph {
namespace {

using Bytes = std::vector<std::uint8_t>;

// UTF-16LE bytes of a literal, as the compiler encodes it (independent of Utf8ToUtf16).
Bytes U16(const std::u16string& s) {
  Bytes b;
  for (char16_t u : s) {
    // Low byte first, so 0x0041 ('A') becomes 0x41 then 0x00, the little-endian order every record
    // field uses.
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

// A zero-filled buffer of `size` bytes with each (offset, bytes) row put in place.
Bytes Layout(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& rows) {
  Bytes out(size, 0);
  for (const auto& [offset, bytes] : rows) {
    // Each row must end inside the buffer; the family tail row at 1902 with 34 bytes ends exactly
    // at 1936.
    EXPECT_LE(offset + bytes.size(), size);
    std::memcpy(out.data() + offset, bytes.data(), bytes.size());
  }
  return out;
}

// The first differing offset, for a readable failure.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  // Sizes are compared first, so the byte loop only reads offsets that both buffers have.
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "offset " + std::to_string(i);
  return "none";
}

// Multi-byte numbers use distinct bytes so a swapped byte order or a shifted offset shows up:
// bytesDone 0x0102030405060708 must appear as 08 07 … 01 at offset 1348.
FamilyRecord SampleFamily() {
  FamilyRecord r;
  r.id = 7;
  r.state = FamilyState::kPaused;
  r.canceling = 1;
  r.lastError = static_cast<Status>(0x80004004u);
  r.overwritePolicy = OverwritePolicy::kOverwriteAll;
  r.kind = FamilyKind::kDownload;
  r.sourcePath = "/My Disk/文档/";
  r.destinationPath = "桌面/下载/";
  r.password[0] = 'p';
  r.password[1] = 'w';
  r.bytesDone = 0x0102030405060708LL;
  r.createdTime = 0x1122334455667788LL;
  r.elapsed = 5;
  r.uploadCode = "UC1";
  // Keys are task ids; the encoder writes the notes as the UTF-16 tail after the 1902-byte fixed
  // part, in key order.
  r.skippedNotes = {{3, "跳过"}, {12, "x:y"}};
  return r;
}

TEST(TaskStoreRecords, FamilyRecordLayout) {
  // "3:跳过;\r\n" is 7 units and "12:x:y;\r\n" is 9; with the NUL that makes 17 units, the 34 bytes
  // stored at 1898.
  const Bytes tail = U16(u"3:跳过;\r\n12:x:y;\r\n");  // 16 units, then one NUL unit
  // Offsets not listed must stay zero. Each text field spans 522 bytes (261 units), for example 40
  // to 562. The size field 0x076E is 1902, and lastError 0x80004004 is stored as 04 40 00 80.
  const Bytes expected = Layout(1902 + 34, {
      {0, {0x46, 0x54, 0x44, 0x4C}},     // "FTDL"
      {4, {3, 0, 0, 0}},                 // version
      {8, {0x6E, 0x07, 0, 0}},           // fixed size 1902
      {12, {7, 0, 0, 0}},                // id
      {16, {1, 0, 0, 0}},                // state Paused
      {20, {1, 0, 0, 0}},                // canceling
      {24, {0x04, 0x40, 0x00, 0x80}},    // lastError 0x80004004
      {28, {2, 0, 0, 0}},                // overwritePolicy
      {36, {1, 0, 0, 0}},                // Download flag
      {40, U16(u"/My Disk/文档/")},
      {562, U16(u"桌面/下载/")},
      {1084, {'p', 'w'}},                // password field as given to the encoder
      {1340, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // expectedBytes absent
      {1348, {8, 7, 6, 5, 4, 3, 2, 1}},
      {1356, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {1364, {5, 0, 0, 0, 0, 0, 0, 0}},
      {1372, {1, 0, 0, 0}},              // kind
      {1376, U16(u"UC1")},
      {1898, {34, 0, 0, 0}},             // tail length, NUL unit included
      {1902, tail},
  });
  const Bytes actual = EncodeFamily(SampleFamily());
  EXPECT_EQ(actual, expected) << "first difference: " << FirstDifference(actual, expected);

  FamilyRecord back;
  std::string why;
  // ASSERT ends the test here, so the field checks never read a record that failed to decode.
  ASSERT_TRUE(DecodeFamily(actual.data(), actual.size(), &back, &why)) << why;
  FamilyRecord want = SampleFamily();
  EXPECT_EQ(back.id, want.id);
  EXPECT_EQ(back.state, want.state);
  EXPECT_EQ(back.canceling, 1);
  EXPECT_EQ(back.lastError, want.lastError);
  EXPECT_EQ(back.overwritePolicy, want.overwritePolicy);
  EXPECT_EQ(back.kind, want.kind);
  EXPECT_EQ(back.sourcePath, want.sourcePath);
  EXPECT_EQ(back.destinationPath, want.destinationPath);
  EXPECT_EQ(back.password, want.password);
  // An unset expectedBytes is written as eight 0xFF bytes at 1340 and must come back unset.
  EXPECT_FALSE(back.expectedBytes.has_value());
  EXPECT_EQ(back.bytesDone, want.bytesDone);
  EXPECT_EQ(back.createdTime, want.createdTime);
  EXPECT_EQ(back.elapsed, want.elapsed);
  EXPECT_EQ(back.uploadCode, want.uploadCode);
  EXPECT_EQ(back.skippedNotes, want.skippedNotes);

  // A line break inside a note cannot forge a note for another task.
  FamilyRecord tricky = SampleFamily();
  // The note contains the same ";\r\n" that separates entries. The check below expects it back as
  // ";\n" inside entry 5, with no entry 9 created.
  tricky.skippedNotes = {{5, "disk full;\r\n9:forged"}};
  const Bytes trickyBytes = EncodeFamily(tricky);
  ASSERT_TRUE(DecodeFamily(trickyBytes.data(), trickyBytes.size(), &back, &why)) << why;
  EXPECT_EQ(back.skippedNotes,
            (std::map<std::int32_t, std::string>{{5, "disk full;\n9:forged"}}));
}

TEST(TaskStoreRecords, FileTaskRecordLayout) {
  TaskRecord r;
  r.kind = TaskKind::kFileTask;
  r.familyId = 7;
  r.taskId = 9;
  r.file.sourceFile.size = 70000;  // 0x11170: three blocks of 32768
  r.file.sourceFile.modifyTime = 0x01D2030405060708LL;
  r.file.sourceFile.path = "本地/a.txt";
  r.file.sourceFile.id = std::string("local-id");  // not a number: stored as 0
  r.file.destinationFolder.path = "/My Disk/文档/";
  r.file.destinationFolder.id = std::uint64_t{0x1234};
  r.file.destinationFile.path = "/My Disk/文档/a.txt";
  r.file.destinationFile.id = std::uint64_t{0xABCDEF};
  r.file.destinationFile.versionId = std::string("tok-1");
  r.file.step = 4;
  // Bits 0 and 2 set give the bitmap word 1 + 4 = 5 at offset 2156.
  r.file.pendingBlocks = {true, false, true};
  // 2160 is 0x0870: the 2156-byte fixed part plus one 32-bit bitmap word. Kind 2 at offset 12
  // marks a file task.
  const Bytes expected = Layout(2160, {
      {0, {0x70, 0x08, 0, 0}},  // record size 2156 + 4
      {4, {7, 0, 0, 0}},
      {8, {9, 0, 0, 0}},
      {12, {2, 0, 0, 0}},
      {16, {0x70, 0x11, 0x01, 0, 0, 0, 0, 0}},
      {24, {8, 7, 6, 5, 4, 3, 0xD2, 0x01}},
      {32, U16(u"本地/a.txt")},
      {554, U16(u"/My Disk/文档/")},
      {1076, U16(u"/My Disk/文档/a.txt")},
      {1606, {0x34, 0x12, 0, 0, 0, 0, 0, 0}},
      {1614, {0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0}},
      {1622, {4, 0, 0, 0}},
      {1626, U16(u"tok-1")},   // Upload: the destination file's token
      {2148, {3, 0, 0, 0}},    // blocks
      {2152, {0, 0x80, 0, 0}}, // block size 32768
      {2156, {5, 0, 0, 0}},    // blocks 0 and 2 pending
  });
  // The family kind decides whose versionId fills the token field at 1626.
  const Bytes actual = EncodeTask(r, FamilyKind::kUpload);
  EXPECT_EQ(actual, expected) << "first difference: " << FirstDifference(actual, expected);

  TaskRecord back;
  std::string why;
  ASSERT_TRUE(DecodeTask(actual.data(), actual.size(), FamilyKind::kUpload, &back, &why)) << why;
  // Names come from the stored paths as their last component, ignoring a trailing slash, so "/My
  // Disk/文档/" gives "文档".
  EXPECT_EQ(back.file.sourceFile.name, "a.txt");
  // The non-numeric source id was stored as 0 and reads back as no id.
  EXPECT_FALSE(back.file.sourceFile.id.has_value());
  EXPECT_EQ(IdAsUint64(back.file.destinationFile.id), 0xABCDEFu);
  EXPECT_EQ(back.file.destinationFolder.name, "文档");
  EXPECT_EQ(std::any_cast<std::string>(back.file.destinationFile.versionId), "tok-1");
  EXPECT_FALSE(back.file.sourceFile.versionId.has_value());
  EXPECT_EQ(back.file.pendingBlocks, (std::vector<bool>{true, false, true}));

  // For a Download the token belongs to the source file, on both sides.
  r.file.sourceFile.versionId = std::string("src-tok");
  const Bytes download = EncodeTask(r, FamilyKind::kDownload);
  ASSERT_TRUE(DecodeTask(download.data(), download.size(), FamilyKind::kDownload, &back, &why));
  EXPECT_EQ(std::any_cast<std::string>(back.file.sourceFile.versionId), "src-tok");
  // The destination still holds "tok-1", but a Download stores no destination token, so it reads
  // back unset.
  EXPECT_FALSE(back.file.destinationFile.versionId.has_value());
}

TEST(TaskStoreRecords, DirectoryTaskRecordLayout) {
  TaskRecord r;
  r.kind = TaskKind::kSyncDirectoryTask;
  // -2 is stored in two's complement as FE FF FF FF; taskId 300 is 0x012C, stored as 2C 01.
  r.familyId = -2;
  r.taskId = 300;
  r.directory.sourceFolder.path = "家/照片/";
  r.directory.sourceFolder.id = std::uint64_t{1};
  r.directory.destinationParent.path = "/My Backup/";
  r.directory.destinationParent.id = std::uint64_t{0x0102030405060708ULL};
  r.directory.createdFolder.path = "/My Backup/照片/";
  r.directory.walkMode = 2;
  // 1610 is 0x064A. Kind 3 at offset 12 marks a sync directory task. createdFolder has no id, so
  // its id bytes stay zero and read back as no id.
  const Bytes expected = Layout(1610, {
      {0, {0x4A, 0x06, 0, 0}},
      {4, {0xFE, 0xFF, 0xFF, 0xFF}},
      {8, {0x2C, 0x01, 0, 0}},
      {12, {3, 0, 0, 0}},
      {16, U16(u"家/照片/")},
      {538, U16(u"/My Backup/")},
      {1060, U16(u"/My Backup/照片/")},
      {1582, {1, 0, 0, 0, 0, 0, 0, 0}},
      {1590, {8, 7, 6, 5, 4, 3, 2, 1}},
      {1606, {2, 0, 0, 0}},
  });
  const Bytes actual = EncodeTask(r, FamilyKind::kBackup);
  EXPECT_EQ(actual, expected) << "first difference: " << FirstDifference(actual, expected);
  TaskRecord back;
  std::string why;
  ASSERT_TRUE(DecodeTask(actual.data(), actual.size(), FamilyKind::kBackup, &back, &why)) << why;
  EXPECT_EQ(back.directory.createdFolder.name, "照片");
  EXPECT_FALSE(back.directory.createdFolder.id.has_value());
  EXPECT_EQ(back.directory.walkMode, 2);
}

// The early layouts are slices of the record; version 2 ends before the tail length.
TEST(TaskStoreRecords, EarlyFamilyLayoutsAreCompleted) {
  FamilyRecord sample = SampleFamily();
  sample.skippedNotes.clear();
  const Bytes v3 = EncodeFamily(sample);
  struct Case {
    const char* name;
    Bytes bytes;
    FamilyKind kind;
    std::string uploadCode;
  };
  // Version 2 is the version 3 layout cut before the tail length at 1898, with its version byte
  // set to 2. Its upload code bytes are still present, but the decoder returns an empty code.
  Bytes v2(v3.begin(), v3.begin() + 1898);
  v2[4] = 2;
  // These early layouts begin at the size field, 8 bytes in, so every offset drops by 8. The
  // 1364-byte form ends after elapsed; the 1368-byte form also keeps the kind.
  Bytes early1364(v3.begin() + 8, v3.begin() + 1372);
  Bytes early1368(v3.begin() + 8, v3.begin() + 1376);
  Bytes upload1364 = early1364;
  // The Download flag at offset 36 sits at 28 once the first 8 bytes are gone.
  upload1364[28] = 0;  // Download flag clear
  const Case cases[] = {
      {"version 2: upload code bytes ignored", v2, FamilyKind::kDownload, ""},
      {"1364 bytes: kind from the Download flag", early1364, FamilyKind::kDownload, ""},
      {"1364 bytes, flag clear", upload1364, FamilyKind::kUpload, ""},
      {"1368 bytes: kind stored", early1368, FamilyKind::kDownload, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FamilyRecord r;
    std::string why;
    ASSERT_TRUE(DecodeFamily(c.bytes.data(), c.bytes.size(), &r, &why)) << why;
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.sourcePath, sample.sourcePath);
    EXPECT_EQ(r.bytesDone, sample.bytesDone);
    EXPECT_EQ(r.uploadCode, c.uploadCode);
    EXPECT_TRUE(r.skippedNotes.empty());
  }
}

TEST(TaskStoreRecords, DamagedRecordsAreRefused) {
  FamilyRecord sample = SampleFamily();
  const Bytes family = EncodeFamily(sample);
  auto withFamily = [&](std::size_t offset, std::vector<std::uint8_t> patch) {
    Bytes b = family;
    std::memcpy(b.data() + offset, patch.data(), patch.size());
    return b;
  };
  // Filled with 0x41, so the first four bytes are not FTDL.
  Bytes noMagic1366(1366, 0x41);
  // 0x1000 claims a 4096-byte tail where only 34 bytes follow. Cutting 2 bytes leaves the stored
  // 34 one unit short. 0x076F says 1903 against the real 1902.
  const std::pair<const char*, Bytes> familyCases[] = {
      {"1366 bytes without FTDL", noMagic1366},
      {"truncated fixed part", Bytes(family.begin(), family.begin() + 1000)},
      {"tail longer than the file", withFamily(1898, {0x00, 0x10, 0, 0})},
      {"tail cut short", Bytes(family.begin(), family.end() - 2)},
      {"wrong magic", withFamily(0, {'F', 'T', 'D', 'X'})},
      {"unknown version", withFamily(4, {4, 0, 0, 0})},
      {"wrong size field", withFamily(8, {0x6F, 0x07, 0, 0})},
      {"unknown kind", withFamily(1372, {9, 0, 0, 0})},
      {"empty", Bytes()},
  };
  for (const auto& [name, bytes] : familyCases) {
    FamilyRecord r;
    std::string why;
    EXPECT_FALSE(DecodeFamily(bytes.data(), bytes.size(), &r, &why)) << name;
    // Every refusal must also give a reason through why.
    EXPECT_FALSE(why.empty()) << name;
  }

  TaskRecord t;
  t.kind = TaskKind::kFileTask;
  t.familyId = 1;
  t.taskId = 2;
  // 40 blocks need 32 + 8 bits, so two 32-bit words and a 2164-byte record; the patched size field
  // 0x086C says 2156.
  t.file.pendingBlocks.assign(40, true);  // two bitmap words
  const Bytes file = EncodeTask(t, FamilyKind::kUpload);
  auto withTask = [&](std::size_t offset, std::vector<std::uint8_t> patch) {
    Bytes b = file;
    std::memcpy(b.data() + offset, patch.data(), patch.size());
    return b;
  };
  Bytes longPath = file;
  // 300 units cannot fit the 261-unit field, so the path is cut and fills it, which the decoder
  // treats as possibly truncated.
  WriteUtf16Field(std::string(300, 'x'), longPath.data() + 32, taskfile::kTextUnits);
  // 15 bytes cannot hold the 16-byte header of size, family id, task id and kind.
  const std::pair<const char*, Bytes> taskCases[] = {
      {"shorter than a header", Bytes(file.begin(), file.begin() + 15)},
      {"size field differs from the file", withTask(0, {0x6C, 0x08, 0, 0})},
      {"block count does not match the size", withTask(2148, {80, 0, 0, 0})},
      {"block size 0", withTask(2152, {0, 0, 0, 0})},
      {"unknown kind", withTask(12, {4, 0, 0, 0})},
      {"path that may have been cut", longPath},
  };
  for (const auto& [name, bytes] : taskCases) {
    TaskRecord r;
    std::string why;
    EXPECT_FALSE(DecodeTask(bytes.data(), bytes.size(), FamilyKind::kUpload, &r, &why)) << name;
  }
}

TEST(Utf16Text, ConvertsAndCutsFields) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"plain/path/", u"plain/path/"},
      {"中文文件夹/报告.docx", u"中文文件夹/报告.docx"},
      {"emoji \xF0\x9F\x98\x80", u"emoji \U0001F600"},  // a surrogate pair
      {"bad \xC3(", u"bad \uFFFD("},                   // invalid UTF-8
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16) << utf8;
    // Invalid input turns into U+FFFD and cannot convert back to its original bytes, so only the
    // valid cases are round-tripped.
    if (utf8.find('\xC3') == std::string::npos) {
      EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
    }
  }
  // A lone surrogate becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(u"lone \xD800 half"), "lone \xEF\xBF\xBD half");

  // 259 'a' and an emoji do not fit 260 units: the pair is dropped whole, not split.
  std::uint8_t field[2 * 261];
  std::string text = std::string(259, 'a') + "\xF0\x9F\x98\x80";
  // The write returns false when the text did not fit whole.
  EXPECT_FALSE(WriteUtf16Field(text, field, 261));
  bool full = true;
  EXPECT_EQ(ReadUtf16Field(field, 261, &full), std::string(259, 'a'));
  // The 259 units and the NUL end before the last unit, so the field is not reported full.
  EXPECT_FALSE(full);
  // 260 units fit exactly, so the write reports success.
  EXPECT_TRUE(WriteUtf16Field(std::string(260, 'b'), field, 261));
  EXPECT_EQ(ReadUtf16Field(field, 261, &full), std::string(260, 'b'));
  EXPECT_TRUE(full);  // fills the field: may have been cut
  // Even a full field keeps its last unit, bytes 520 and 521, as the NUL.
  EXPECT_EQ(field[520], 0);
  EXPECT_EQ(field[521], 0);
}

}  // namespace
}  // namespace zeph
