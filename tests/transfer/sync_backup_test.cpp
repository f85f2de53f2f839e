// The daily backup: when a run is due, the random time of a fresh installation, which files
// a sync directory task queues, and the folder list kept in sync.cfg by SyncTaskStoreManger.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/event.h"
#include "transfer/sync_directory_task.h"
#include "transfer/sync_service.h"
#include "transfer/sync_task_store_manger.h"
#include "transfer_test_support.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Builds a schedule with only hour and minute assigned; passing -1 as the minute gives the "hour
// only" case below.
BackupSchedule At(int hour, int minute) {
  BackupSchedule s;
  s.hour = hour;
  s.minute = minute;
  return s;
}

// A LocalMinute on a fixed year and month, so each case differs only in day, hour and minute.
LocalMinute T(int day, int hour, int minute) { return LocalMinute{2026, 3, day, hour, minute}; }

TEST(BackupDue, DecidesFromTheTimeTheSetTimeAndTheLastRun) {
  struct Case {
    const char* what;
    BackupSchedule schedule;
    LocalMinute now;
    std::optional<LocalMinute> lastRun;
    bool due;
  };
  // The cases fit one rule: due once today's set minute has been reached and no run is recorded
  // between that minute and now. A run earlier today before the set time (11:00 against 13:30) or
  // a last run later than now (day 12 against day 10) does not count, so both give true. A run at
  // 13:40 the same day gives false until the next day. A schedule with no hour, or with a minute
  // of -1, is never due.
  const Case cases[] = {
      {"at the set minute, last run yesterday", At(13, 30), T(10, 13, 30), T(9, 13, 30), true},
      {"at the set minute, never run", At(13, 30), T(10, 13, 30), std::nullopt, true},
      {"a minute after a run at the set minute", At(13, 30), T(10, 13, 31), T(10, 13, 30), false},
      {"before the set time", At(13, 30), T(10, 13, 29), T(9, 13, 30), false},
      {"before the set time, never run", At(13, 30), T(10, 8, 0), std::nullopt, false},
      {"the set minute was missed (asleep)", At(13, 30), T(10, 15, 2), T(9, 13, 30), true},
      {"missed yesterday too", At(13, 30), T(10, 13, 45), T(8, 13, 30), true},
      {"a run asked for earlier today does not count", At(13, 30), T(10, 14, 0), T(10, 11, 0), true},
      {"a run later today counts", At(13, 30), T(10, 23, 59), T(10, 13, 40), false},
      {"midnight set time", At(0, 0), T(10, 0, 0), T(9, 0, 0), true},
      {"after midnight run", At(0, 0), T(10, 0, 1), T(10, 0, 0), false},
      {"last run in the future (clock set back)", At(13, 30), T(10, 13, 30), T(12, 13, 30), true},
      {"unset schedule", BackupSchedule{}, T(10, 13, 30), std::nullopt, false},
      {"hour only", At(13, -1), T(10, 13, 30), std::nullopt, false},
      {"month boundary", At(9, 0), LocalMinute{2026, 4, 1, 9, 0}, LocalMinute{2026, 3, 31, 9, 0},
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BackupDue(c.schedule, c.now, c.lastRun), c.due) << c.what;
}

TEST(BackupDue, SyncTimeTextRoundTrips) {
  const LocalMinute t{2026, 12, 3, 7, 5};
  // Times are written as zero-padded "year-month-day hour:minute", so 7:05 on the 3rd becomes
  // "...-03 07:05"; parsing accepts only that exact form.
  EXPECT_EQ(FormatSyncTime(t), "2026-12-03 07:05");
  EXPECT_EQ(ParseSyncTime("2026-12-03 07:05"), t);
  // Rejected: empty text, a date with no time, month 13, hour 24, trailing characters and unpadded
  // fields. Each gives nullopt rather than a clamped value.
  for (const char* bad : {"", "2026-12-03", "2026-13-03 07:05", "2026-12-03 24:00",
                          "2026-12-03 07:05x", "2026-12-03 7:5"})
    EXPECT_EQ(ParseSyncTime(bad), std::nullopt) << bad;
}

TEST(RandomBackupTime, FallsBetweenNineAndSixPm) {
  struct Case {
    int r1, r2, hour, minute;
  };
  // The expectations fit hour = 9 + r1 % 9 and minute = r2 % 60. For example, r1 = 32767 gives
  // 32767 % 9 = 7, so hour 16, and r2 = 32767 gives 32767 % 60 = 7, so minute 7.
  const Case cases[] = {{0, 0, 9, 0},     {8, 59, 17, 59}, {9, 60, 9, 0},
                        {17, 119, 17, 59}, {18, 1, 9, 1},  {32767, 32767, 16, 7}};
  for (const Case& c : cases) {
    int n = 0;
    // The counter makes the first call return r1 and every later call r2, so the hour must come
    // from the first draw and the minute from a later one.
    const BackupSchedule s = RandomBackupTime([&] { return n++ == 0 ? c.r1 : c.r2; });
    EXPECT_EQ(s.hour, c.hour) << c.r1;
    EXPECT_EQ(s.minute, c.minute) << c.r2;
    // Fields other than hour and minute come back as -1.
    EXPECT_EQ(s.field3, -1);
    EXPECT_EQ(s.field4, -1);
    EXPECT_EQ(s.field5, -1);
  }
  // A constant draw over the whole 0..32767 range, stepped by 7, must always land between 9:00 and
  // 17:59.
  for (int r = 0; r < 32768; r += 7) {
    const BackupSchedule s = RandomBackupTime([r] { return r; });
    EXPECT_GE(s.hour, 9);
    EXPECT_LE(s.hour, 17);
    EXPECT_GE(s.minute, 0);
    EXPECT_LE(s.minute, 59);
  }
}

TEST(SyncDirectoryTask, QueuesMissingNewerAndUnfinishedFilesOnly) {
  // Times count 10,000,000 units per second, so kSecond / 2 is half a second.
  constexpr std::int64_t kSecond = 10000000;
  const std::int64_t base = 133500000000000000LL;  // a time in 2024, whole seconds
  // Builds a file named "f" with the given modify time; a nonzero inState1 marks it as unfinished
  // at the service.
  auto file = [](std::int64_t time, std::int32_t unfinished) {
    ItemInfo f;
    f.name = "f";
    f.modifyTime = time;
    f.inState1 = unfinished;
    return f;
  };
  struct Case {
    const char* what;
    std::int64_t local;
    std::optional<std::int64_t> remote;
    std::int32_t remoteUnfinished;
    bool queued;
  };
  // Queued when there is no remote copy, when the remote copy is unfinished whatever its time, or
  // when the local time is newer by at least a whole second. Half a second newer counts as the
  // same time, and an older local copy is skipped.
  const Case cases[] = {
      {"missing at the service", base, std::nullopt, 0, true},
      {"newer by a second", base + kSecond, base, 0, true},
      {"same second", base + kSecond / 2, base, 0, false},
      {"same time", base, base, 0, false},
      {"older", base, base + 60 * kSecond, 0, false},
      {"unfinished at the service, even if newer there", base, base + 60 * kSecond, 1, true},
  };
  for (const Case& c : cases) {
    const ItemInfo local = file(c.local, 0);
    std::optional<ItemInfo> remote;
    if (c.remote) remote = file(*c.remote, c.remoteUnfinished);
    // A missing remote copy is passed as nullptr.
    EXPECT_EQ(SyncDirectoryTask::NeedsUpload(local, remote ? &*remote : nullptr), c.queued)
        << c.what;
  }
  // LocalTimeText gives text of 19 characters for a whole-second time.
  EXPECT_EQ(SyncDirectoryTask::LocalTimeText(base).size(), 19u);
}

// A manager over real folders under a temporary directory: store paths are "S:" + the
// file-system path, so that resolution is plain.
class SyncManagerTest : public ::testing::Test {
 protected:
  // SetUp does not create the "acct" folder holding sync.cfg, yet the file exists after the first
  // Load, which saves the fresh random time. Folders a, b and c exist so AddFolder can resolve
  // them.
  void SetUp() override {
    cfg_ = tmp_.path() / "acct" / "sync.cfg";
    for (const char* name : {"a", "b", "c"}) fs::create_directories(tmp_.path() / name);
  }
  // The resolver strips the "S:" prefix and returns an empty string for any other path, which
  // AddFolder reports as kFileNotFound. The random source always returns 12345, so a fresh list
  // always gets 15:45.
  SyncTaskStoreManger Make() const {
    return SyncTaskStoreManger(
        cfg_, "acct",
        [](const std::string& storePath) {
          return storePath.rfind("S:", 0) == 0 ? storePath.substr(2) : std::string();
        },
        [] { return 12345; });
  }
  ContainerInfo Local(const std::string& name) const {
    ContainerInfo c;
    // Local paths end in "/". Remote gives none, yet the stored remote paths read back with a
    // trailing "/".
    c.path = "S:" + (tmp_.path() / name).string() + "/";
    c.name = name;
    return c;
  }
  static ContainerInfo Remote(const std::string& name) {
    ContainerInfo c;
    c.path = "/My Backup/" + name;
    c.name = name;
    return c;
  }
  // Returns the remote paths in stored order, which the tests compare to check that the order
  // survives a reload.
  static std::vector<std::string> RemotePaths(const SyncTaskStoreManger& m) {
    std::vector<std::string> out;
    for (const auto& e : m.entries()) out.push_back(e.remoteFolder.path);
    return out;
  }

  TempDir tmp_;
  fs::path cfg_;
};

TEST_F(SyncManagerTest, AddRemoveAndTimeSurviveReloadInOrder) {
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    // A fresh list gets the random time (12345 % 18 = 15, 12345 % 60 = 45), saved at once.
    EXPECT_EQ(m.schedule(), At(15, 45));
    EXPECT_TRUE(fs::exists(cfg_));
    // Added in the order c, a, b, so the reload can show that the list keeps insertion order
    // rather than sorting.
    for (const char* name : {"c", "a", "b"}) ASSERT_EQ(m.AddFolder(Local(name), Remote(name)), kOk);
    // A second entry for folder a is refused even with a different remote folder.
    EXPECT_EQ(m.AddFolder(Local("a"), Remote("other")), kFileExists);
    ContainerInfo sameFolder = Local("a");
    // The same folder reached through b/.. and without the trailing "/" is still caught, so
    // duplicates are found by the resolved folder, not by the text.
    sameFolder.path = "S:" + (tmp_.path() / "b" / ".." / "a").string();
    EXPECT_EQ(m.AddFolder(sameFolder, Remote("other")), kFileExists);
    ContainerInfo gone;
    // Without the "S:" prefix the resolver returns an empty string.
    gone.path = "elsewhere/x/";
    EXPECT_EQ(m.AddFolder(gone, Remote("x")), kFileNotFound);
    ASSERT_EQ(m.SetTime(10, 30), kOk);
    // Hour 24 is out of range and is rejected; the 10:30 set just before stays, as the reload
    // shows.
    EXPECT_EQ(m.SetTime(24, 0), kInvalidArg);
  }
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    EXPECT_EQ(m.schedule(), At(10, 30));
    EXPECT_EQ(RemotePaths(m), (std::vector<std::string>{"/My Backup/c/", "/My Backup/a/",
                                                        "/My Backup/b/"}));
    // RemoveFolder takes the plain file-system path, without "S:" or a trailing "/", and returns
    // how many entries it removed; a second call finds none.
    EXPECT_EQ(m.RemoveFolder((tmp_.path() / "a").string()), 1u);
    EXPECT_EQ(m.RemoveFolder((tmp_.path() / "a").string()), 0u);
  }
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    EXPECT_EQ(RemotePaths(m), (std::vector<std::string>{"/My Backup/c/", "/My Backup/b/"}));
    // Clears the entries only: the reload below still has 10:30.
    m.RemoveAllFolders();
  }
  SyncTaskStoreManger m = Make();
  ASSERT_EQ(m.Load(), kOk);
  EXPECT_TRUE(m.entries().empty());
  EXPECT_EQ(m.schedule(), At(10, 30));
}

TEST_F(SyncManagerTest, AMissingFolderStaysInTheList) {
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    ASSERT_EQ(m.AddFolder(Local("a"), Remote("a")), kOk);
    ASSERT_EQ(m.AddFolder(Local("b"), Remote("b")), kOk);
  }
  // Folder a's entry survives the next Load and the save made by the next AddFolder, and c is
  // appended after it.
  fs::remove_all(tmp_.path() / "a");  // an unmounted disk, say
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    ASSERT_EQ(m.AddFolder(Local("c"), Remote("c")), kOk);
  }
  SyncTaskStoreManger m = Make();
  ASSERT_EQ(m.Load(), kOk);
  EXPECT_EQ(RemotePaths(m),
            (std::vector<std::string>{"/My Backup/a/", "/My Backup/b/", "/My Backup/c/"}));
}

TEST_F(SyncManagerTest, ADamagedFileKeepsItsEntriesAndACopy) {
  {
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    ASSERT_EQ(m.AddFolder(Local("a"), Remote("a")), kOk);
    ASSERT_EQ(m.AddFolder(Local("b"), Remote("b")), kOk);
    ASSERT_EQ(m.SetTime(8, 15), kOk);
  }
  // The file as written with two entries and 8:15, the base of each damaged variant.
  const std::vector<std::uint8_t> whole = ReadBytes(cfg_);
  fs::path copy = cfg_;
  // Load copies a damaged file to this ".damaged" path.
  copy += ".damaged";
  struct Case {
    const char* what;
    std::size_t keep;     // bytes of the good file kept
    std::size_t garbage;  // bytes appended
    std::size_t entries;  // entries still read
  };
  // Appending 7 bytes of 0xAB leaves both entries readable. Cutting 100 bytes tears the second
  // entry, so one is left. In both cases the header still gives 8:15.
  const Case cases[] = {
      {"trailing bytes", whole.size(), 7, 2},
      {"the last entry cut", whole.size() - 100, 0, 1},
  };
  for (const Case& c : cases) {
    // Removed each round so the check below sees the copy made from this case's bytes.
    fs::remove(copy);
    std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    bytes.insert(bytes.end(), c.garbage, 0xAB);
    WriteBytes(cfg_, bytes);
    {
      SyncTaskStoreManger m = Make();
      ASSERT_EQ(m.Load(), kOk) << c.what;
      EXPECT_EQ(m.entries().size(), c.entries) << c.what;
      EXPECT_EQ(m.schedule(), At(8, 15)) << c.what;
      // The damaged file is kept before anything is written over it.
      EXPECT_EQ(ReadBytes(copy), bytes) << c.what;
      // This AddFolder rewrites sync.cfg. The reload below shows c appended after the kept entries
      // and the copy left unchanged.
      ASSERT_EQ(m.AddFolder(Local("c"), Remote("c")), kOk) << c.what;
    }
    SyncTaskStoreManger m = Make();
    ASSERT_EQ(m.Load(), kOk);
    EXPECT_EQ(m.entries().size(), c.entries + 1) << c.what;
    EXPECT_EQ(m.entries().back().remoteFolder.path, "/My Backup/c/") << c.what;
    EXPECT_EQ(ReadBytes(copy), bytes) << c.what;
  }
}

TEST_F(SyncManagerTest, AnUnreadableFileLeavesTheListAsItWas) {
  SyncTaskStoreManger m = Make();
  ASSERT_EQ(m.Load(), kOk);
  ASSERT_EQ(m.AddFolder(Local("a"), Remote("a")), kOk);
  ASSERT_EQ(m.SetTime(8, 15), kOk);
  fs::remove(cfg_);
  // A directory at the file's path makes the read fail, instead of looking like a missing file,
  // which Load treats as a fresh list.
  fs::create_directories(cfg_);  // reading it fails
  // A failed Load keeps the entries and time already in memory.
  EXPECT_NE(m.Load(), kOk);
  EXPECT_EQ(RemotePaths(m), (std::vector<std::string>{"/My Backup/a/"}));
  EXPECT_EQ(m.schedule(), At(8, 15));
}

// The service with a fake clock: it runs at the set time once, and at once when asked.
TEST(SyncService, RunsAtTheSetTimeOnceAndWhenAsked) {
  // Guards now and runs, which the service's thread reaches through the clock and runBackup
  // callbacks while the test changes or reads them.
  std::mutex lock;
  LocalMinute now = T(10, 13, 29);
  std::vector<LocalMinute> runs;
  // Auto-reset events: each Wait consumes one Set, so a Wait after a run succeeds only on a new
  // run.
  Event ran{Event::ResetMode::kAuto};
  Event looked{Event::ResetMode::kAuto};
  SyncService::Callbacks callbacks;
  callbacks.schedule = [] { return At(13, 30); };
  // lastRun always reports yesterday's run. The absence of a second run at 13:31 therefore comes
  // from the service remembering its own 13:30 run.
  callbacks.lastRun = [] { return std::optional<LocalMinute>(T(9, 13, 30)); };
  callbacks.runBackup = [&](const LocalMinute& t) {
    std::lock_guard<std::mutex> g(lock);
    runs.push_back(t);
    ran.Set();
  };
  SyncService::Options options;
  options.period = std::chrono::milliseconds(20);
  // The fake clock signals looked on every read, so the test knows the loop has started checking.
  options.clock = [&] {
    std::lock_guard<std::mutex> g(lock);
    looked.Set();
    return now;
  };
  SyncService service(callbacks, options);
  ASSERT_EQ(service.Start(), kOk);
  ASSERT_TRUE(looked.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(ran.Wait(std::chrono::milliseconds(100)));  // 13:29: several wake-ups, no run
  {
    std::lock_guard<std::mutex> g(lock);
    now = T(10, 13, 30);
  }
  ASSERT_TRUE(ran.Wait(std::chrono::seconds(10)));
  {
    std::lock_guard<std::mutex> g(lock);
    now = T(10, 13, 31);
  }
  EXPECT_FALSE(ran.Wait(std::chrono::milliseconds(150)));  // ran today already
  // RunNow runs at once despite today's run, stamped with the clock's 13:31.
  service.RunNow();
  ASSERT_TRUE(ran.Wait(std::chrono::seconds(10)));
  // Joined before runs is read, so no callback can still be writing to it.
  service.StopAndJoin();
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], T(10, 13, 30));
  EXPECT_EQ(runs[1], T(10, 13, 31));
}

}  // namespace
}  // namespace zeph
