// zeph backup against the real emulator: a backed-up folder goes to "/My Backup", a second
// run uploads only what changed or is new, and the list and the daily time are kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_files.h"
#include "zeph_emulator_test.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;
using zeph::test::WriteFile;

// The numbers of a JSON field over every object of `json`, summed ("done" of each family).
long long SumField(const std::string& json, const std::string& field) {
  // Each match of "field": is read by stoll from the byte after the colon, stopping at the first
  // non-digit; {"done":1000},{"done":2000} sums to 3000. Because the key starts with a quote, a
  // longer name such as "undone" does not match.
  long long sum = 0;
  const std::string key = "\"" + field + "\":";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
    sum += std::stoll(json.substr(at + key.size()));
  return sum;
}

class ZephBackupTest : public ZephEmulatorTest {
 protected:
  // Each test gets its own docs folder inside the profile directory set up by the base fixture.
  void SetUp() override {
    ZephEmulatorTest::SetUp();
    docs_ = profile_ / "docs";
    fs::create_directories(docs_);
  }

  fs::path docs_;
};

TEST_F(ZephBackupTest, RunUploadsTheFolderThenOnlyWhatChangedOrIsNew) {
  WriteFile(docs_ / "a.txt", std::string(1000, 'a'));
  WriteFile(docs_ / "b.txt", std::string(2000, 'b'));
  // Whole seconds in the past, so that the times compare the same on both sides.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(docs_ / "a.txt", std::chrono::floor<std::chrono::seconds>(past));
  fs::last_write_time(docs_ / "b.txt", std::chrono::floor<std::chrono::seconds>(past));

  auto add = Zeph({"backup", "add", docs_.string(), "/My Backup/docs"});
  ASSERT_EQ(add.exitCode, 0) << add.err;

  // With --json the run prints the operation name and the "done" byte counts that SumField adds;
  // the first run moves both files, 1000 + 2000 = 3000.
  auto first = Zeph({"--json", "backup", "run"});
  ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
  EXPECT_NE(first.out.find("\"operation\":\"backup\""), std::string::npos) << first.out;
  EXPECT_EQ(SumField(first.out, "done"), 3000) << first.out;

  auto ls = Zeph({"ls", "/My Backup/docs"});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_NE(ls.out.find("a.txt"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("b.txt"), std::string::npos) << ls.out;

  // Nothing changed: nothing moves.
  auto again = Zeph({"--json", "backup", "run"});
  ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
  EXPECT_EQ(SumField(again.out, "done"), 0) << again.out;

  WriteFile(docs_ / "a.txt", std::string(1500, 'A'));
  // Both its size and its whole-second time now differ from the first run's copy, so a.txt counts
  // as changed while b.txt is untouched.
  fs::last_write_time(docs_ / "a.txt", std::chrono::floor<std::chrono::seconds>(
                                           past + std::chrono::minutes(30)));
  WriteFile(docs_ / "c.txt", std::string(700, 'c'));
  auto second = Zeph({"--json", "backup", "run", docs_.string()});
  ASSERT_EQ(second.exitCode, 0) << second.err << second.out;
  // a.txt (1500) and c.txt (700); b.txt (2000) stays.
  EXPECT_EQ(SumField(second.out, "done"), 2200) << second.out;

  auto after = Zeph({"--json", "ls", "/My Backup/docs"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_NE(after.out.find(name), std::string::npos) << after.out;
  // 1500 is a.txt's new size, so the listing shows the 1000-byte copy was replaced.
  EXPECT_NE(after.out.find("1500"), std::string::npos) << after.out;
}

TEST_F(ZephBackupTest, ListTimeAndRemoveKeepTheFolderList) {
  fs::create_directories(profile_ / "photos");
  ASSERT_EQ(Zeph({"backup", "add", docs_.string(), "/My Backup/docs"}).exitCode, 0);
  ASSERT_EQ(Zeph({"backup", "add", (profile_ / "photos").string(), "/My Backup/photos"}).exitCode,
            0);
  // The same local folder with a trailing slash, under another target, is expected to be refused
  // as already listed, with exit code 1.
  auto twice = Zeph({"backup", "add", docs_.string() + "/", "/My Backup/other"});
  EXPECT_EQ(twice.exitCode, 1) << twice.err;

  auto time = Zeph({"backup", "time", "10:30"});
  ASSERT_EQ(time.exitCode, 0) << time.err;
  // An hour above 23, a minute above 59, a missing colon or a non-digit each give exit code 2,
  // unlike the 1 of a refused add or remove.
  for (const char* bad : {"24:00", "10:60", "1030", "10:3x"})
    EXPECT_EQ(Zeph({"backup", "time", bad}).exitCode, 2) << bad;

  auto list = Zeph({"backup", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("10:30"), std::string::npos) << list.out;
  // Targets are listed with a trailing slash, and docs, added first, must come before photos.
  const auto docsAt = list.out.find("/My Backup/docs/");
  const auto photosAt = list.out.find("/My Backup/photos/");
  ASSERT_NE(docsAt, std::string::npos) << list.out;
  ASSERT_NE(photosAt, std::string::npos) << list.out;
  EXPECT_LT(docsAt, photosAt) << list.out;

  auto remove = Zeph({"backup", "remove", docs_.string()});
  ASSERT_EQ(remove.exitCode, 0) << remove.err;
  EXPECT_EQ(Zeph({"backup", "remove", docs_.string()}).exitCode, 1);
  auto json = Zeph({"--json", "backup", "list"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out.find("/My Backup/docs/"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("/My Backup/photos/"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"time\":\"10:30\""), std::string::npos) << json.out;
}

// `backup service` in the foreground: a daily time already passed today, with no run yet,
// runs the day's backup at once; Ctrl-C (SIGINT) ends the service with 130.
TEST_F(ZephBackupTest, ServiceRunsTheMissedDailyBackupAndStopsOnInterrupt) {
  WriteFile(docs_ / "a.txt", "service copy");
  ASSERT_EQ(Zeph({"backup", "add", docs_.string(), "/My Backup/docs"}).exitCode, 0);
  // 00:00 has always passed by the time the service starts, and with "lastRun" still "never" the
  // service owes today's run at once.
  ASSERT_EQ(Zeph({"backup", "time", "00:00"}).exitCode, 0);
  auto before = Zeph({"--json", "backup", "list"});
  EXPECT_NE(before.out.find("\"lastRun\":\"never\""), std::string::npos) << before.out;

  // The service does not end by itself, so it is started without waiting and its pid is kept for
  // the interrupt below.
  pid_t pid = StartAs("alice", {"-q", "backup", "service"});
  ASSERT_GT(pid, 0);

  // The copy appears within the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool copied = false;
  // Polls with ls every 200 ms, up to the 30-second deadline, rather than sleeping a fixed time.
  while (!copied && std::chrono::steady_clock::now() < deadline) {
    auto ls = Zeph({"ls", "/My Backup/docs"});
    copied = ls.exitCode == 0 && ls.out.find("a.txt") != std::string::npos;
    if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(copied);

  ASSERT_EQ(kill(pid, SIGINT), 0);
  // 130 is 128 plus SIGINT's number 2, the usual exit status of a process ended by Ctrl-C.
  EXPECT_EQ(WaitZeph(pid, std::chrono::seconds(30)), 130) << "the service did not end on SIGINT";

  auto after = Zeph({"--json", "backup", "list"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  // A "lastRun" other than "never" shows the service recorded its run, and the daily time survives
  // it.
  EXPECT_EQ(after.out.find("\"lastRun\":\"never\""), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("\"time\":\"00:00\""), std::string::npos) << after.out;
}

}  // namespace
}  // namespace zeph::cli::test
