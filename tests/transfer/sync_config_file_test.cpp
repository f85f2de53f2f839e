// SyncConfigFile: the backup list and time in "sync.cfg".
#include "transfer/sync_config_file.h"

#include <gtest/gtest.h>

#include "transfer_test_support.h"

namespace zeph {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Builds a record whose entry schedule is 13:30. A remoteId of 0 leaves the id unset, which is how
// the second entry below checks an absent id.
SyncFolderRecord Entry(const std::string& local, const std::string& remote, std::uint64_t remoteId) {
  SyncFolderRecord e;
  e.localFolder.path = local;
  e.remoteFolder.path = remote;
  if (remoteId) e.remoteFolder.id = remoteId;
  e.entrySchedule.hour = 13;
  e.entrySchedule.minute = 30;
  return e;
}

TEST(SyncConfigFile, RoundTripsTheScheduleAndEntries) {
  TempDir tmp;
  const auto path = tmp.path() / "acct" / "sync.cfg";
  BackupSchedule schedule;
  schedule.hour = 9;
  schedule.minute = 5;
  std::vector<SyncFolderRecord> entries = {
      Entry("Desktop/Home/照片/", "/My Backup/照片/", 0x1122334455667788ULL),
      Entry("Desktop/Home/docs/", "/My Backup/docs/", 0),
  };
  ASSERT_EQ(SyncConfigFile::Write(path, schedule, entries), kOk);

  const auto bytes = ReadBytes(path);
  // A 20-byte header, then a fixed 1092 bytes per entry: 20 + 2 × 1092 = 2204.
  ASSERT_EQ(bytes.size(), 20u + 2 * 1092u);
  // The header holds little-endian 32-bit fields: minute 5, then hour 9, then -1 for the unset
  // field that follows.
  const std::vector<std::uint8_t> head = {5, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  // The local path opens the first entry at byte 20, two bytes per character.
  EXPECT_EQ(bytes[20], 'D');
  EXPECT_EQ(bytes[21], 0);                  // UTF-16LE
  // Offsets are counted from the entry's start: the remote id at 1056 and the entry schedule at
  // 1072, with the hour four bytes after the minute.
  EXPECT_EQ(bytes[20 + 1056], 0x88);        // remote id, low byte first
  EXPECT_EQ(bytes[20 + 1072], 30);          // entry schedule: minute
  EXPECT_EQ(bytes[20 + 1072 + 4], 13);      // hour

  BackupSchedule readSchedule;
  std::vector<SyncFolderRecord> read;
  ASSERT_EQ(SyncConfigFile::Read(path, &readSchedule, &read), kOk);
  EXPECT_EQ(readSchedule, schedule);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].localFolder.path, "Desktop/Home/照片/");
  // Entry sets no name; Read gives the last component of the path.
  EXPECT_EQ(read[0].localFolder.name, "照片");
  EXPECT_EQ(read[0].remoteFolder.path, "/My Backup/照片/");
  EXPECT_EQ(IdAsUint64(read[0].remoteFolder.id), 0x1122334455667788ULL);
  EXPECT_FALSE(read[1].remoteFolder.id.has_value());
  EXPECT_EQ(read[1].entrySchedule, entries[1].entrySchedule);

  // A torn last entry (an old, non-atomic writer) is ignored; the whole ones stay.
  auto cut = bytes;
  cut.resize(bytes.size() - 100);
  WriteBytes(path, cut);
  ASSERT_EQ(SyncConfigFile::Read(path, &readSchedule, &read), kOk);
  EXPECT_EQ(read.size(), 1u);
}

TEST(SyncConfigFile, MissingOrShortFileChangesNothing) {
  TempDir tmp;
  BackupSchedule schedule;
  schedule.hour = 11;
  std::vector<SyncFolderRecord> entries;
  // Both a missing file and one shorter than the 20-byte header give kFalse and leave schedule and
  // entries untouched, as the hour 11 check shows.
  EXPECT_EQ(SyncConfigFile::Read(tmp.path() / "none.cfg", &schedule, &entries), kFalse);
  WriteBytes(tmp.path() / "short.cfg", std::vector<std::uint8_t>(19, 0));
  EXPECT_EQ(SyncConfigFile::Read(tmp.path() / "short.cfg", &schedule, &entries), kFalse);
  EXPECT_EQ(schedule.hour, 11);
  EXPECT_FALSE(BackupSchedule().IsSet());
  // An account name of ".." yields no path.
  EXPECT_TRUE(SyncConfigFile::PathForAccount("..").empty());
}

}  // namespace
}  // namespace zeph
