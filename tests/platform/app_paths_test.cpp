/*
 * Checks `AppPaths`: a profile override puts every folder under one root, and without it the
 * folders come from XDG variables with fixed fallbacks. Also checks the folder helpers
 * `MakeDirectories` and `EnsurePrivateDirectory` and the result codes they return for existing
 * folders, files in the way, loose modes and symlinks.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zeph {
namespace {

namespace fs = std::filesystem;

TEST(AppPaths, ProfilePutsEverythingUnderOneFolder) {
  // The profile is normalised lexically, so "/tmp/zeph-profile-x/../zeph-profile" becomes
  // "/tmp/zeph-profile".
  AppPaths::SetProfile("/tmp/zeph-profile-x/../zeph-profile");
  EXPECT_EQ(AppPaths::Profile(), fs::path("/tmp/zeph-profile"));
  struct Case { fs::path got; const char* sub; };
  const Case cases[] = {
      {AppPaths::UserConfigDir(), "config"}, {AppPaths::MachineConfigDir(), "machine"},
      {AppPaths::DataDir(), "data"},         {AppPaths::StateDir(), "state"},
      {AppPaths::RuntimeDir(), "run"},       {AppPaths::AutostartDir(), "autostart"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, fs::path("/tmp/zeph-profile") / c.sub);
  EXPECT_EQ(AppPaths::UserSettingsFile(), fs::path("/tmp/zeph-profile/config/settings.ini"));
  // An empty path clears the override, so later tests in this binary see environment-based paths
  // again.
  AppPaths::SetProfile({});
  EXPECT_EQ(AppPaths::Profile(), fs::path());
}

// These setenv calls change the whole process environment and stay in effect for later tests in
// the same binary.
TEST(AppPaths, FollowsXdgVariablesAndIgnoresRelativeOnes) {
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_STATE_HOME", "", 1);
  // An absolute XDG_CONFIG_HOME is used, while the relative XDG_DATA_HOME and the empty
  // XDG_STATE_HOME fall back to folders under HOME.
  EXPECT_EQ(AppPaths::UserConfigDir(), fs::path("/x/config/VelmorDataSMB"));
  EXPECT_EQ(AppPaths::AutostartDir(), fs::path("/x/config/autostart"));
  EXPECT_EQ(AppPaths::DataDir(), fs::path("/home/someone/.local/share/VelmorDataSMB"));
  EXPECT_EQ(AppPaths::StateDir(), fs::path("/home/someone/.local/state/VelmorDataSMB"));
  EXPECT_EQ(AppPaths::MachineConfigDir(), fs::path("/etc/xdg/VelmorDataSMB"));
  unsetenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, the runtime folder is /tmp/zeph- followed by the numeric user id.
  EXPECT_EQ(AppPaths::RuntimeDir(), fs::path("/tmp/zeph-" + std::to_string(getuid())));
}

TEST(AppPaths, MakeAndPrivateDirectories) {
  char tmpl[] = "/tmp/zeph-paths-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  EXPECT_EQ(MakeDirectories(root / "a" / "b" / "c"), kOk);
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_EQ(MakeDirectories(root / "a"), kOk);  // already there
  { std::FILE* f = std::fopen((root / "file").c_str(), "w"); std::fclose(f); }
  // A regular file at the target gives kFileExists, and a path below that file fails with some
  // failure code.
  EXPECT_EQ(MakeDirectories(root / "file"), kFileExists);
  EXPECT_TRUE(Failed(MakeDirectories(root / "file" / "below")));

  const fs::path priv = root / "p" / "run";
  // Missing parents are created. The final folder gets mode 0700, a looser existing mode is
  // tightened back to 0700, and a symlink to it is refused with kAccessDenied.
  EXPECT_EQ(EnsurePrivateDirectory(priv), kOk);
  struct stat st {};
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(priv.c_str(), 0777);
  EXPECT_EQ(EnsurePrivateDirectory(priv), kOk);  // tightened
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directory_symlink(priv, root / "link");
  EXPECT_EQ(EnsurePrivateDirectory(root / "link"), kAccessDenied);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zeph
