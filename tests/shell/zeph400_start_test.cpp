// End-to-end tests of the zeph400 start: single instance, the self-replacement mode and the
// report of its result at the next start. Each test runs the real program offscreen in a
// temporary profile with logging on, and reads what it did from its log and settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/settings_store.h"
#include "zeph400_process.h"

namespace zeph::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kExitTimeout = 15s;

// Logging at INFO and English texts, whatever the test machine's locale.
constexpr const char* kSettings =
    "[SOFTWARE\\VelmorDataSMB]\n"
    "LogLevel=dword:2\n"
    "Language=sz:en\n";

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

class Zeph400StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph400-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Log() const { return ReadFileText(logFile_); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Waits for the window of a started instance, then stops it with SIGTERM and expects an
  // orderly end: exit code 0 and "Logger Stopped" as the log's last line.
  void StopAfterWindowShown(Zeph400Process& process) {
    ASSERT_TRUE(WaitUntil([&] { return LogHas("Main window shown"); }, kStartTimeout)) << Log();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitExit(kExitTimeout), 0);
    EXPECT_NE(LastLine(Log()).find("Logger Stopped"), std::string::npos) << Log();
  }

  fs::path dir_;
  fs::path logFile_;
};

// The profile's settings file and log with --profile.
class ProfileStartTest : public Zeph400StartTest {
 protected:
  void SetUp() override {
    Zeph400StartTest::SetUp();
    settingsFile_ = dir_ / "config" / "settings.ini";
    logFile_ = dir_ / "state" / "VelmorDataSMB.log";
    WriteFileText(settingsFile_, kSettings);
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--profile", dir_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  fs::path settingsFile_;
};

TEST_F(ProfileStartTest, SecondStartActivatesTheFirstAndExits) {
  Zeph400Process first;
  ASSERT_TRUE(first.Start(Args()));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Main window shown"); }, kStartTimeout)) << Log();

  Zeph400Process second;
  ASSERT_TRUE(second.Start(Args()));
  EXPECT_EQ(second.WaitExit(kExitTimeout), 0);
  EXPECT_TRUE(WaitUntil([&] { return LogHas("Activated by another start"); }, kExitTimeout))
      << Log();
  EXPECT_TRUE(LogHas("Another instance runs; asked it to show itself"));
  EXPECT_EQ(CountOf(Log(), "Main window created"), 1) << "the second start opened a window";

  StopAfterWindowShown(first);
  EXPECT_TRUE(LogHas("Stop signal 15"));
}

struct StoredResultCase {
  std::uint32_t stored;
  const char* shown;  // the box as the test mode logs it
};

class StoredUpdateResultTest : public ProfileStartTest,
                               public ::testing::WithParamInterface<StoredResultCase> {};

TEST_P(StoredUpdateResultTest, IsShownOnceAndDeleted) {
  SettingsStore(settingsFile_)
      .SetDword("SOFTWARE\\VelmorDataSMB", "AutoUpdateResult", GetParam().stored);
  Zeph400Process app;
  ASSERT_TRUE(app.Start(Args({"reset"})));
  StopAfterWindowShown(app);

  EXPECT_TRUE(LogHas(GetParam().shown)) << Log();
  EXPECT_TRUE(LogHas("Main window created (reset=1, later pass=0)")) << Log();
  EXPECT_FALSE(
      SettingsStore(settingsFile_).GetDword("SOFTWARE\\VelmorDataSMB", "AutoUpdateResult"));
}

INSTANTIATE_TEST_SUITE_P(
    Results, StoredUpdateResultTest,
    ::testing::Values(
        StoredResultCase{0x80070005u,
                         "Message box (error) \"ZEPH400 - Automatical Update\": Update failed: "
                         "no priviledge to overwrite old file."},
        StoredResultCase{0x80004005u,
                         "Message box (error) \"ZEPH400 - Automatical Update\": Update failed: "
                         "error code(0x80004005)"}));

TEST_F(ProfileStartTest, NoStoredResultShowsNoBox) {
  Zeph400Process app;
  ASSERT_TRUE(app.Start(Args()));
  StopAfterWindowShown(app);
  EXPECT_FALSE(LogHas("Message box")) << Log();
}

// The update mode replaces the process with the installed program, started without
// options, so this test keeps everything under the XDG folders of its environment.
TEST_F(Zeph400StartTest, UpdateModeReplacesTheProgramAndTheRestartReportsSuccess) {
  const fs::path config = dir_ / "config";
  WriteFileText(config / "VelmorDataSMB" / "settings.ini", kSettings);
  ASSERT_EQ(mkdir((dir_ / "run").c_str(), 0700), 0);
  logFile_ = dir_ / "state" / "VelmorDataSMB" / "VelmorDataSMB.log";
  // The installed program: harmless if it were started unreplaced. Its folder name holds
  // a blank, so the path arrives as two words.
  const fs::path installed = dir_ / "my programs" / "zeph400";
  WriteFileText(installed, "#!/bin/sh\nexit 0\n");
  fs::permissions(installed, fs::perms::owner_all);

  Zeph400Process app;
  ASSERT_TRUE(app.Start({"update", (dir_ / "my").string(), "programs/zeph400"},
                        {"XDG_CONFIG_HOME=" + config.string(),
                         "XDG_DATA_HOME=" + (dir_ / "data").string(),
                         "XDG_STATE_HOME=" + (dir_ / "state").string(),
                         "XDG_RUNTIME_DIR=" + (dir_ / "run").string()}));
  StopAfterWindowShown(app);

  EXPECT_EQ(ReadFileText(installed), ReadFileText(ZEPH400_BINARY));
  EXPECT_TRUE(LogHas("Update mode result 0x00000000")) << Log();
  EXPECT_TRUE(LogHas("Message box (information) \"ZEPH400 - Automatical Update\": "
                     "Update successfully"))
      << Log();
  EXPECT_FALSE(SettingsStore(config / "VelmorDataSMB" / "settings.ini")
                   .GetDword("SOFTWARE\\VelmorDataSMB", "AutoUpdateResult"));
}

}  // namespace
}  // namespace zeph::shell::test
