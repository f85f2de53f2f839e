/*
 * Checks `zeph ls --local` on a small folder built for each test, with a profile that is never
 * signed in. The tree holds a subfolder, files of 3000, 1 and 7 bytes, an unfinished download
 * ending in .tmp and a dot file. The tests pin the default order and the size order, the -a, -l
 * and --json forms, and the exit codes of failures (1) and usage errors (2). Remote paths without
 * a sign-in are covered as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zeph_command.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;

class ZephLsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, and any leftover from an earlier run with the same
    // id is removed first.
    root_ = fs::temp_directory_path() / ("zeph-ls-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tree" / "sub");
    std::ofstream(root_ / "tree" / "big.bin") << std::string(3000, 'x');
    std::ofstream(root_ / "tree" / "a.txt") << "a";
    std::ofstream(root_ / "tree" / "movie.mp4.tmp") << "partial";  // unfinished download
    std::ofstream(root_ / "tree" / ".hidden") << "h";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The profile folder lies inside root_, so TearDown removes it too.
  std::vector<std::string> Global() const { return {"--profile", (root_ / "profile").string()}; }
  CommandResult Ls(std::vector<std::string> args) const {
    auto words = Global();
    words.insert(words.end(), {"ls", "--local"});
    words.insert(words.end(), args.begin(), args.end());
    return RunZeph(words);
  }

  fs::path root_;
};

TEST_F(ZephLsTest, ListsFoldersThenFilesInTheAskedOrder) {
  auto byName = Ls({(root_ / "tree").string()});
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  // Folders come first with a trailing slash, then files by name; .hidden is left out without -a,
  // and movie.mp4.tmp is listed as movie.mp4.
  EXPECT_EQ(byName.out, "sub/\na.txt\nbig.bin\nmovie.mp4\n");

  auto bySize = Ls({(root_ / "tree").string(), "--sort", "sizedesc"});
  ASSERT_EQ(bySize.exitCode, 0) << bySize.err;
  // sizedesc orders files largest first: big.bin with 3000 bytes, movie.mp4 with 7 ("partial"),
  // then a.txt with 1; the folder still comes first.
  EXPECT_EQ(bySize.out, "sub/\nbig.bin\nmovie.mp4\na.txt\n");

  auto all = Ls({(root_ / "tree").string(), "-a"});
  EXPECT_NE(all.out.find(".hidden\n"), std::string::npos);
}

TEST_F(ZephLsTest, LongAndJsonFormats) {
  auto longForm = Ls({(root_ / "tree").string(), "-l"});
  ASSERT_EQ(longForm.exitCode, 0) << longForm.err;
  // The 3000-byte file appears as 2 KB in the long listing.
  EXPECT_NE(longForm.out.find("2 KB  BIN File"), std::string::npos) << longForm.out;
  EXPECT_NE(longForm.out.find("movie.mp4  (unfinished download)"), std::string::npos);

  auto words = Global();
  // --json is a global option, so it is inserted before --profile.
  words.insert(words.begin(), "--json");
  words.insert(words.end(), {"ls", "--local", (root_ / "tree").string()});
  auto json = RunZeph(words);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\": \"movie.mp4\", \"path\": "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("movie.mp4\", \"size\": 7"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"unfinished\": true"), std::string::npos);
  EXPECT_EQ(json.err, "");
}

TEST_F(ZephLsTest, FailuresAndUsageErrors) {
  auto missing = Ls({(root_ / "nope").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("(0x80070002)"), std::string::npos) << missing.err;

  EXPECT_EQ(Ls({"--sort", "sideways"}).exitCode, 2);
  EXPECT_EQ(Ls({"a", "b"}).exitCode, 2);
  // Without --local, a path starting with "/" is remote and needs a sign-in; one without the
  // leading slash is a usage error.
  auto notSignedIn = RunZeph({"--profile", (root_ / "profile").string(), "ls", "/My Disk"});
  EXPECT_EQ(notSignedIn.exitCode, 1);
  EXPECT_NE(notSignedIn.err.find("zeph login"), std::string::npos) << notSignedIn.err;
  EXPECT_EQ(RunZeph({"--profile", (root_ / "profile").string(), "ls", "My Disk"}).exitCode, 2);
}

}  // namespace
}  // namespace zeph::cli::test
