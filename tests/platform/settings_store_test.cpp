/*
 * Checks `SettingsStore`, which keeps text ("sz") and 32-bit ("dword") values under
 * backslash-separated key paths and saves them to an ini-style file. Each test gets its own
 * temporary folder, and the file lives in a "cfg" subfolder that does not exist yet, so the store
 * must create it. A fresh store over the same file is used to prove what was actually written. The
 * tests cover defaults, round-trips, case-insensitive names, deletion, damaged files, several
 * writers, failed writes and the per-scope instances that follow the `AppPaths` profile.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/app_paths.h"
#include "support/scoped_file_permissions.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

// The key paths used by most tests; kCommon is a subkey of kProduct.
constexpr const char* kCommon = "SOFTWARE\\VelmorDataSMB\\common";
constexpr const char* kProduct = "SOFTWARE\\VelmorDataSMB";

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only the path is set; the cfg folder and the file are left for the store to create.
    file_ = dir_ / "cfg" / "settings.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteRaw(const std::string& text) {
    fs::create_directories(file_.parent_path());
    // Writes the bytes exactly as given, for tests that need a hand-made or damaged file.
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string ReadRaw() {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_, file_;
};

// Without a file, reads give nullopt or the given default with no warning, and reading does not
// create the file.
TEST_F(SettingsStoreTest, MissingFileMeansDefaults) {
  SettingsStore store(file_);
  EXPECT_EQ(store.GetText(kCommon, "DisplayBanner"), std::nullopt);
  EXPECT_EQ(store.GetText(kCommon, "DisplayBanner", "1"), "1");
  EXPECT_EQ(store.GetDword(kProduct, "LogLevel", 6u), 6u);
  EXPECT_EQ(store.TakeLoadWarning(), "");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsStoreTest, TextsRoundTripThroughTheFile) {
  // Each text needs escaping in the file format: line breaks, a tab, backslashes, edge blanks,
  // characters that look like file syntax, UTF-8 and an embedded NUL, kept by the explicit length
  // 8.
  const std::string texts[] = {
      "",
      "plain",
      "two\nlines\r\nand\ttab",
      "back\\slash \\n not a newline",
      " leading and trailing blanks ",
      "=sz:dword:1 [section] ; # %41",
      "\xE4\xB8\xAD\xE6\x96\x87 unicode \xF0\x9F\x93\x81",
      std::string("nul\0byte", 8),
  };
  {
    // This store is destroyed before reread is built, so reread can only know what reached the
    // file.
    SettingsStore store(file_);
    for (std::size_t i = 0; i < std::size(texts); ++i)
      ASSERT_EQ(store.SetText(kCommon, "v" + std::to_string(i), texts[i]), kOk);
    // Awkward value names and subkey names survive as well.
    ASSERT_EQ(store.SetText(kCommon, " =odd name[", "x"), kOk);
    // An empty value name is accepted and kept apart from the others.
    ASSERT_EQ(store.SetText(kCommon, "", "default value"), kOk);
    ASSERT_EQ(store.SetText("SOFTWARE\\VelmorDataSMB\\user]%1", "n", "y"), kOk);
  }
  SettingsStore reread(file_);
  EXPECT_EQ(reread.TakeLoadWarning(), "");
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(reread.GetText(kCommon, "v" + std::to_string(i)), texts[i]) << i;
  EXPECT_EQ(reread.GetText(kCommon, " =odd name["), "x");
  EXPECT_EQ(reread.GetText(kCommon, ""), "default value");
  EXPECT_EQ(reread.GetText("SOFTWARE\\VelmorDataSMB\\user]%1", "n"), "y");
}

// A dword and a text are different types, so a read for the other type sees nothing. Key and value
// names ignore case, and key paths ignore leading, trailing and doubled backslashes.
TEST_F(SettingsStoreTest, TypesAreKeptApartAndNamesIgnoreCase) {
  SettingsStore store(file_);
  ASSERT_EQ(store.SetDword(kCommon, "FirstRun", 0), kOk);
  ASSERT_EQ(store.SetText(kProduct, "Language", "zh"), kOk);
  ASSERT_EQ(store.SetDword(kProduct, "AutoUpdateResult", 0x80070005u), kOk);

  SettingsStore reread(file_);
  EXPECT_EQ(reread.GetDword(kCommon, "FirstRun"), 0u);
  EXPECT_EQ(reread.GetText(kCommon, "FirstRun"), std::nullopt);  // other type = absent
  EXPECT_EQ(reread.GetDword(kProduct, "Language", 7u), 7u);
  EXPECT_EQ(reread.GetDword("software\\velmordatasmb", "AUTOUPDATERESULT"), 0x80070005u);
  EXPECT_EQ(reread.GetText("\\SOFTWARE\\\\VelmorDataSMB\\", "language"), "zh");

  // Changing the type replaces the value.
  ASSERT_EQ(reread.SetText(kCommon, "firstrun", "0"), kOk);
  // Setting text over a dword replaces it. The file keeps the name "FirstRun" as first written, as
  // the raw check below shows.
  EXPECT_EQ(reread.GetDword(kCommon, "FirstRun"), std::nullopt);
  EXPECT_EQ(reread.GetText(kCommon, "FirstRun"), "0");
  EXPECT_NE(ReadRaw().find("FirstRun=sz:0"), std::string::npos) << ReadRaw();
  // An empty key path is refused with kInvalidArg.
  EXPECT_EQ(store.SetText("", "x", "y"), kInvalidArg);
}

// Deletes ignore case and return kFalse when there is nothing left to delete. Deleting a key also
// removes its subkeys (alice\deeper) but not a sibling sharing the prefix (alice2) or the parent.
TEST_F(SettingsStoreTest, DeleteValueAndKeyWithSubkeys) {
  SettingsStore store(file_);
  ASSERT_EQ(store.SetText(kCommon, "DisplayBanner", "0"), kOk);
  ASSERT_EQ(store.SetText(kProduct, "Language", "en"), kOk);
  ASSERT_EQ(store.SetText("SOFTWARE\\VelmorDataSMB\\alice", "DefaultEncryptPassword", "p"), kOk);
  ASSERT_EQ(store.SetText("SOFTWARE\\VelmorDataSMB\\alice\\deeper", "x", "1"), kOk);
  ASSERT_EQ(store.SetText("SOFTWARE\\VelmorDataSMB\\alice2", "x", "2"), kOk);

  EXPECT_EQ(store.DeleteValue(kCommon, "displaybanner"), kOk);
  EXPECT_EQ(store.DeleteValue(kCommon, "DisplayBanner"), kFalse);
  EXPECT_EQ(store.DeleteKey("SOFTWARE\\VelmorDataSMB\\Alice"), kOk);
  EXPECT_EQ(store.DeleteKey("SOFTWARE\\VelmorDataSMB\\Alice"), kFalse);

  SettingsStore reread(file_);
  EXPECT_EQ(reread.GetText(kCommon, "DisplayBanner"), std::nullopt);
  EXPECT_EQ(reread.GetText("SOFTWARE\\VelmorDataSMB\\alice", "DefaultEncryptPassword"),
            std::nullopt);
  EXPECT_EQ(reread.GetText("SOFTWARE\\VelmorDataSMB\\alice\\deeper", "x"), std::nullopt);
  EXPECT_EQ(reread.GetText("SOFTWARE\\VelmorDataSMB\\alice2", "x"), "2");  // not a subkey
  EXPECT_EQ(reread.GetText(kProduct, "Language"), "en");                  // the parent stays
}

// Good lines survive, including those with CRLF or blanks around '='. Seven lines are dropped: the
// value before any section, the line without '=', the unknown type, the dword out of range, the
// bad escape, the unterminated header and the value under it. The comment line is not counted.
TEST_F(SettingsStoreTest, DamagedFileKeepsGoodLinesAndWarnsOnce) {
  WriteRaw(
      "; comment\n"
      "orphan=sz:before any section\n"
      "[SOFTWARE\\VelmorDataSMB]\r\n"
      "Language = sz:zh\r\n"
      "LogLevel=dword:2\n"
      "Broken line without equals\n"
      "BadType=qword:5\n"
      "BadNumber=dword:99999999999\n"
      "BadEscape=sz:\\q\n"
      "[unterminated\n"
      "Lost=sz:under a bad section\n"
      "[SOFTWARE\\VelmorDataSMB\\common]\n"
      "ExitConfirm=sz:0\n");
  SettingsStore store(file_);
  EXPECT_EQ(store.GetText(kProduct, "Language"), "zh");
  EXPECT_EQ(store.GetDword(kProduct, "LogLevel"), 2u);
  EXPECT_EQ(store.GetText(kCommon, "ExitConfirm"), "0");
  EXPECT_EQ(store.GetDword(kProduct, "BadNumber", 6u), 6u);
  EXPECT_EQ(store.GetText(kProduct, "BadEscape"), std::nullopt);
  const std::string warning = store.TakeLoadWarning();
  // The warning gives the count and the number of the first bad line. TakeLoadWarning clears it,
  // so the second call returns "".
  EXPECT_NE(warning.find("7 line(s) ignored"), std::string::npos) << warning;
  EXPECT_NE(warning.find("line 2"), std::string::npos) << warning;
  EXPECT_EQ(store.TakeLoadWarning(), "");

  // The next write keeps the good values and drops the bad lines.
  ASSERT_EQ(store.SetDword(kCommon, "FirstRun", 0), kOk);
  // The write rewrote the file from the parsed values only, so the bad lines are gone and a new
  // load raises no warning.
  SettingsStore reread(file_);
  EXPECT_EQ(reread.TakeLoadWarning(), "");
  EXPECT_EQ(reread.GetText(kProduct, "Language"), "zh");
}

// Two stores over one file stand for two processes. Each write merges with what is on disk, so a
// later write by the first store keeps the second store's AutomaticLogin.
TEST_F(SettingsStoreTest, RewriteIsAtomicPrivateAndKeepsOtherWritersValues) {
  SettingsStore first(file_);
  SettingsStore second(file_);  // another process over the same file
  ASSERT_EQ(first.SetText(kProduct, "LastLoginUser", "alice"), kOk);
  ASSERT_EQ(second.SetDword(kProduct, "AutomaticLogin", 1), kOk);
  ASSERT_EQ(first.SetText(kCommon, "HelpButton", "0"), kOk);

  SettingsStore reread(file_);
  EXPECT_EQ(reread.GetText(kProduct, "LastLoginUser"), "alice");
  EXPECT_EQ(reread.GetDword(kProduct, "AutomaticLogin"), 1u);
  EXPECT_EQ(reread.GetText(kCommon, "HelpButton"), "0");

  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The file is 0600 and its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The rewrite must leave no temporary file beside settings.ini.
  for (const auto& entry : fs::directory_iterator(file_.parent_path()))
    EXPECT_EQ(entry.path().filename(), "settings.ini") << "left behind: " << entry.path();
}

TEST_F(SettingsStoreTest, FailedWriteReportsAndKeepsFile) {
  // Running as root would bypass the folder's mode. The scope object removes that bypass, and the
  // test is skipped when it cannot.
  test::ScopedFilePermissions permissions;  // root too must meet the folder's permissions
  if (!permissions.Enforced()) GTEST_SKIP() << "cannot drop root's file-permission override";
  SettingsStore store(file_);
  ASSERT_EQ(store.SetText(kProduct, "Language", "en"), kOk);
  const std::string before = ReadRaw();
  // With the folder read and exec only, no new file can be made in it. The write fails, the
  // in-memory value stays "en" and the file keeps its bytes.
  fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(Failed(store.SetText(kProduct, "Language", "zh")));
  fs::permissions(file_.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(store.GetText(kProduct, "Language"), "en");
  EXPECT_EQ(ReadRaw(), before);
}

TEST_F(SettingsStoreTest, UnreadableFileRefusesWritesAndWarns) {
  // A folder stands where the file should be. The load warns "cannot read", reads fall back to
  // defaults, and writes fail without changing memory or removing the folder.
  fs::create_directories(file_);  // a folder where the file should be
  SettingsStore store(file_);
  EXPECT_NE(store.TakeLoadWarning().find("cannot read"), std::string::npos);
  EXPECT_EQ(store.GetText(kProduct, "Language", "en"), "en");
  EXPECT_TRUE(Failed(store.SetText(kProduct, "Language", "zh")));
  EXPECT_EQ(store.GetText(kProduct, "Language"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(file_));
}

// ForScope hands out one instance per scope, with its path under the current profile: config for
// the user scope, machine for the machine scope. The profile is cleared again at the end.
TEST_F(SettingsStoreTest, ForScopeFollowsTheProfile) {
  AppPaths::SetProfile(dir_);
  SettingsStore& user = SettingsStore::ForScope(SettingsScope::kUser);
  EXPECT_EQ(user.path(), dir_ / "config" / "settings.ini");
  EXPECT_EQ(&user, &SettingsStore::ForScope(SettingsScope::kUser));
  EXPECT_EQ(SettingsStore::ForScope(SettingsScope::kMachine).path(),
            dir_ / "machine" / "settings.ini");
  AppPaths::SetProfile({});
}

}  // namespace
}  // namespace zeph
