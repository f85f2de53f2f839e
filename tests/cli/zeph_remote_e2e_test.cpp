// zeph ls / mkdir / rm / rename / mv / cp on the remote spaces, against the real emulator.
#include <gtest/gtest.h>

#include "zeph_emulator_test.h"

namespace zeph::cli::test {
namespace {

using ZephRemoteTest = ZephEmulatorTest;

// Walks one folder tree through create, copy, move, rename and remove, and checks the listing
// after each step.
TEST_F(ZephRemoteTest, FolderAndFileCommands) {
  auto spaces = Zeph({"ls", "/"});
  ASSERT_EQ(spaces.exitCode, 0) << spaces.err;
  EXPECT_NE(spaces.out.find("My Disk/"), std::string::npos) << spaces.out;

  ASSERT_EQ(Zeph({"mkdir", "/My Disk/docs"}).exitCode, 0);
  ASSERT_EQ(Zeph({"mkdir", "/My Disk/archive"}).exitCode, 0);
  auto again = Zeph({"mkdir", "/My Disk/docs"});
  EXPECT_EQ(again.exitCode, 1);
  // Making a folder that already exists fails with exit 1 and a code in the error text.
  EXPECT_NE(again.err.find("(0x80070050)"), std::string::npos) << again.err;

  UploadToRoot("report.txt", std::string(5000, 'r'));
  auto root = Zeph({"ls", "/My Disk"});
  ASSERT_EQ(root.exitCode, 0) << root.err;
  // The upload goes through the service's own endpoints; the listing then puts folders first and
  // sorts each group by name.
  EXPECT_EQ(root.out, "archive/\ndocs/\nreport.txt\n");
  auto one = Zeph({"ls", "-l", "/My Disk/report.txt"});
  // 5000 bytes appear as 4 KB in the long listing.
  EXPECT_NE(one.out.find("4 KB  TXT File"), std::string::npos) << one.out;

  ASSERT_EQ(Zeph({"cp", "/My Disk/report.txt", "/My Disk/docs"}).exitCode, 0);
  // A second copy onto the same name fails until --overwrite is given.
  EXPECT_EQ(Zeph({"cp", "/My Disk/report.txt", "/My Disk/docs"}).exitCode, 1);  // exists
  EXPECT_EQ(Zeph({"cp", "/My Disk/report.txt", "/My Disk/docs", "--overwrite"}).exitCode, 0);
  // A trailing slash on the folder path is accepted.
  EXPECT_EQ(Zeph({"ls", "/My Disk/docs/"}).out, "report.txt\n");

  // mv keeps the folder's name, so docs ends up as /My Disk/archive/docs, and rename then changes
  // only its last part.
  ASSERT_EQ(Zeph({"mv", "/My Disk/docs", "/My Disk/archive"}).exitCode, 0);
  ASSERT_EQ(Zeph({"rename", "/My Disk/archive/docs", "papers"}).exitCode, 0);
  EXPECT_EQ(Zeph({"ls", "/My Disk/archive"}).out, "papers/\n");
  EXPECT_EQ(Zeph({"ls", "/My Disk/archive/papers"}).out, "report.txt\n");

  // rm takes several paths at once and removes a folder with its contents, which leaves the root
  // empty.
  ASSERT_EQ(Zeph({"rm", "/My Disk/report.txt", "/My Disk/archive"}).exitCode, 0);
  EXPECT_EQ(Zeph({"ls", "/My Disk"}).out, "");

  auto json = Zeph({"--json", "ls", "/"});
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_EQ(json.err, "");
}

TEST_F(ZephRemoteTest, FailuresAndUsageErrors) {
  auto missing = Zeph({"ls", "/My Disk/nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("(0x80070002)"), std::string::npos) << missing.err;
  EXPECT_EQ(Zeph({"ls", "/No Such Space"}).exitCode, 1);
  ASSERT_EQ(Zeph({"mkdir", "/My Disk/box"}).exitCode, 0);
  // Copying a folder fails at run time with exit 1, not as a usage error.
  EXPECT_EQ(Zeph({"cp", "/My Disk/box", "/My Disk"}).exitCode, 1);  // folders are not copied

  const std::vector<std::vector<std::string>> usage = {
      {"rm", "/My Disk"},                          // a whole space
      {"mv", "/My Disk/box", "/Share for Me"},     // across spaces
      {"rename", "/My Disk/box", "a/b"},           // not a plain name
      {"mkdir", "/My Disk/../x"},                  // ".." in a path
      {"ls", "My Disk"},                           // not starting with "/"
      {"cp", "/My Disk/box"},                      // no target
  };
  // Each case must be refused as a usage error; the first two words label a failure.
  for (const auto& args : usage) EXPECT_EQ(Zeph(args).exitCode, 2) << args[0] << " " << args[1];
}

}  // namespace
}  // namespace zeph::cli::test
