/*
 * Tests the start-up helpers against a user and a machine settings store kept in a fresh temporary
 * folder for each test. The helpers covered are: copying first-run defaults, choosing the
 * language, picking the log level, parsing the start command line, taking the auto-update result
 * once, replacing the program in update mode, and resolving service addresses. SetUp builds both
 * stores before each test. TearDown puts the process-wide language back to English, because
 * ChooseLanguage changes what CurrentLanguage reports, and then deletes the folder.
 */
#include "core/start_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/service_addresses.h"
#include "core/settings_keys.h"
#include "platform/settings_store.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep folders of parallel runs and of successive tests apart.
    // remove_all clears anything left by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("zeph-startup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    user_ = std::make_unique<SettingsStore>(dir_ / "user.ini");
    machine_ = std::make_unique<SettingsStore>(dir_ / "machine.ini", false);
  }
  void TearDown() override {
    // Without this, a Chinese choice made in LanguageChoice would still be current in later tests.
    SetLanguage(Language::English);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<SettingsStore> user_, machine_;
};

// The machine's "0" overwrites the user's "1". ExitConfirm is never written to the machine store,
// yet the user's "0" becomes "1", so the copy supplies that default itself.
TEST_F(StartUpTest, FirstRunCopiesMachineDefaultsOverUserValuesOnce) {
  machine_->SetText(settings::kCommonKey, "DisplayBanner", "0");
  user_->SetText(settings::kCommonKey, "DisplayBanner", "1");
  user_->SetText(settings::kCommonKey, "ExitConfirm", "0");

  ASSERT_EQ(CopyFirstRunDefaults(*user_, *machine_), kOk);
  EXPECT_EQ(user_->GetText(settings::kCommonKey, "DisplayBanner", ""), "0");
  EXPECT_EQ(user_->GetText(settings::kCommonKey, "ExitConfirm", ""), "1");  // machine default
  // The fallback 9 shows that the flag is really written as 0, not merely absent.
  EXPECT_EQ(user_->GetDword(settings::kCommonKey, settings::kFirstRun, 9), 0u);

  // Later starts leave the user's choices alone.
  user_->SetText(settings::kCommonKey, "DisplayBanner", "1");
  // The flag is now 0, so the second call keeps the user's "1".
  ASSERT_EQ(CopyFirstRunDefaults(*user_, *machine_), kOk);
  EXPECT_EQ(user_->GetText(settings::kCommonKey, "DisplayBanner", ""), "1");
}

// A stored value decides regardless of case or region ("ZH-CN", "zh"). An unknown stored "fr"
// gives English even under a Chinese locale and is kept unchanged. With nothing stored, the locale
// decides and "zh" or "en" is written back. A non-empty override wins without being stored.
TEST_F(StartUpTest, LanguageChoice) {
  struct Case {
    const char* stored;  // nullptr: absent
    const char* locale;
    const char* override;
    Language expected;
    const char* storedAfter;
  };
  const Case cases[] = {
      {"ZH-CN", "en_US.UTF-8", "", Language::Chinese, "ZH-CN"},
      {"zh", "", "", Language::Chinese, "zh"},
      {"fr", "zh_CN.UTF-8", "", Language::English, "fr"},
      {nullptr, "zh_CN.UTF-8", "", Language::Chinese, "zh"},
      {nullptr, "de_DE.UTF-8", "", Language::English, "en"},
      {nullptr, "", "", Language::English, "en"},
      {"en", "", "zh", Language::Chinese, "en"},  // the run's override writes nothing
  };
  for (const auto& c : cases) {
    // Clearing first keeps the value written back by the previous case from counting as stored.
    user_->DeleteValue(settings::kProductKey, settings::kLanguage);
    if (c.stored) user_->SetText(settings::kProductKey, settings::kLanguage, c.stored);
    EXPECT_EQ(ChooseLanguage(*user_, c.locale, c.override), c.expected) << c.locale;
    EXPECT_EQ(CurrentLanguage(), c.expected);
    EXPECT_EQ(user_->GetText(settings::kProductKey, settings::kLanguage, "<none>"), c.storedAfter);
  }
}

TEST_F(StartUpTest, LogLevelFromSettings) {
  // With nothing stored the level is 6, a stored level is used as is, and the full-log switch
  // forces 0 over the stored 2.
  EXPECT_EQ(LogLevelFromSettings(*user_), 6);
  user_->SetDword(settings::kProductKey, settings::kLogLevel, 2);
  EXPECT_EQ(LogLevelFromSettings(*user_), 2);
  user_->SetDword(settings::kFullLogKey, settings::kTurnOnFullLog, 1);
  EXPECT_EQ(LogLevelFromSettings(*user_), 0);
}

TEST_F(StartUpTest, CommandLine) {
  auto update = ParseStartCommandLine("update /opt/zeph/zeph400");
  EXPECT_TRUE(update.updateMode);
  EXPECT_EQ(update.installedPath, "/opt/zeph/zeph400");

  // The "reset" word is cut out of the rest, but both of its surrounding spaces stay, giving "--x
  // --y".
  auto reset = ParseStartCommandLine("--x reset --y");
  EXPECT_FALSE(reset.updateMode);
  EXPECT_TRUE(reset.reset);
  EXPECT_EQ(reset.rest, "--x  --y");

  EXPECT_FALSE(ParseStartCommandLine("").reset);
}

TEST_F(StartUpTest, AutoUpdateResultIsReadOnceAndMapsToItsMessage) {
  // The first take finds nothing. The raw stored value then comes back as kAccessDenied, and a
  // second take finds nothing again, so taking removes the value.
  EXPECT_EQ(TakeAutoUpdateResult(*user_), std::nullopt);
  user_->SetDword(settings::kProductKey, settings::kAutoUpdateResult, 0x80070005u);
  auto result = TakeAutoUpdateResult(*user_);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, kAccessDenied);
  EXPECT_EQ(TakeAutoUpdateResult(*user_), std::nullopt);

  EXPECT_EQ(AutoUpdateResultMessageId(kOk), 138u);
  EXPECT_EQ(AutoUpdateResultMessageId(kAccessDenied), 139u);
  EXPECT_EQ(AutoUpdateResultMessageId(kFileNotFound), 140u);
}

// The installed file is set to 0555. After the update it holds "new", and 0 is recorded as the
// result.
TEST_F(StartUpTest, UpdateModeReplacesTheInstalledProgram) {
  fs::path self = dir_ / "new-program", installed = dir_ / "installed";
  std::ofstream(self) << "new";
  std::ofstream(installed) << "old";
  ::chmod(installed.c_str(), 0555);  // read-only: the update makes it writable first

  ASSERT_EQ(RunUpdateMode(self, installed, *user_), kOk);
  std::ifstream in(installed);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "new");
  EXPECT_EQ(user_->GetDword(settings::kProductKey, settings::kAutoUpdateResult), 0u);
}

TEST_F(StartUpTest, UpdateModeRecordsTheLastFailureAfterAllAttempts) {
  fs::path self = dir_ / "new-program";
  std::ofstream(self) << "new";
  // Its parent folder does not exist, so every copy attempt fails the same way.
  fs::path installed = dir_ / "missing-folder" / "installed";  // can never be written
  int sleeps = 0;
  UpdateModeOptions options;
  // The injected sleep counts the pauses instead of waiting nine seconds.
  options.sleep = [&sleeps](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 1000);
    ++sleeps;
  };
  Status s = RunUpdateMode(self, installed, *user_, options);
  EXPECT_EQ(s, kFileNotFound);
  EXPECT_EQ(sleeps, 9);  // ten attempts, a pause between each two
  // The last failure is stored as its raw 32-bit value.
  EXPECT_EQ(user_->GetDword(settings::kProductKey, settings::kAutoUpdateResult),
            static_cast<std::uint32_t>(kFileNotFound));
}

TEST_F(StartUpTest, ServiceAddressesComeFromOverrideThenSettingsThenBuiltIn) {
  ServiceAddresses none;
  auto builtin = LoadServiceAddresses(*user_, none);
  EXPECT_EQ(builtin.serviceBase, ServiceAddresses::kDefaultServiceBase);
  EXPECT_EQ(builtin.fileBase, ServiceAddresses::kDefaultFileBase);
  EXPECT_EQ(builtin.tlsCaFile, "");

  user_->SetText(settings::kProductKey, settings::kServiceBase, "https://api.test/");
  user_->SetText(settings::kProductKey, settings::kTlsCaFile, "/ca.pem");
  auto fromSettings = LoadServiceAddresses(*user_, none);
  EXPECT_EQ(fromSettings.serviceBase, "https://api.test");
  EXPECT_EQ(fromSettings.tlsCaFile, "/ca.pem");

  ServiceAddresses override;
  override.serviceBase = "http://127.0.0.1:8080";
  override.fileBase = "http://127.0.0.1:8081/";
  auto overridden = LoadServiceAddresses(*user_, override);
  EXPECT_EQ(overridden.serviceBase, "http://127.0.0.1:8080");
  EXPECT_EQ(overridden.fileBase, "http://127.0.0.1:8081");
}

}  // namespace
}  // namespace zeph
