// zeph upload / download / transfers against the real emulator: files and folders go up and
// come back byte-identical, existing names wait for a decision, the list's commands work.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "support/test_files.h"
#include "zeph_emulator_test.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;
using zeph::test::RandomBytes;
using zeph::test::ReadFile;
using zeph::test::Tree;
using zeph::test::WriteFile;

// The JSON objects of `zeph --json transfers list`, as text, by id.
std::map<int, std::string> Families(const std::string& json) {
  std::map<int, std::string> out;
  std::size_t at = 0;
  while ((at = json.find("{\"id\":", at)) != std::string::npos) {
    const std::size_t end = json.find('}', at);
    out[std::stoi(json.substr(at + 6))] = json.substr(at, end - at + 1);
    at = end;
  }
  return out;
}

class ZephTransferTest : public ZephEmulatorTest {
 protected:
  void SetUp() override {
    ZephEmulatorTest::SetUp();
    // The local files lie outside the home folder, under "Computer/Root (/)", whose
    // volume name holds a "/": folder uploads walk such paths too.
    local_ = profile_ / "files";
    fs::create_directories(local_ / "down");
  }

  std::map<int, std::string> List() {
    auto list = Zeph({"--json", "transfers", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.err, "");
    return Families(list.out);
  }
  // Downloads a remote file into a fresh folder and returns its bytes.
  std::string Fetch(const std::string& remote, const std::string& folder) {
    fs::create_directories(local_ / folder);
    auto r = Zeph({"download", remote, (local_ / folder).string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(local_ / folder / fs::path(remote).filename());
  }

  fs::path local_;
};

TEST_F(ZephTransferTest, FilesAndFoldersGoUpAndComeBackByteIdentical) {
  const std::string big = RandomBytes(300 * 1024 + 17, 1);
  WriteFile(local_ / "big.bin", big);
  WriteFile(local_ / "tree" / "one.txt", "first file");
  WriteFile(local_ / "tree" / "sub" / "two.bin", RandomBytes(70000, 2));
  WriteFile(local_ / "tree" / "sub" / "deeper" / "three.txt", "third");

  auto up = Zeph({"upload", (local_ / "big.bin").string(), (local_ / "tree").string() + "/", "/My Disk"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.out, "");
  EXPECT_EQ(Zeph({"ls", "/My Disk"}).out, "tree/\nbig.bin\n");
  EXPECT_EQ(Zeph({"ls", "/My Disk/tree/sub"}).out, "deeper/\ntwo.bin\n");

  auto down = Zeph({"download", "/My Disk/big.bin", "/My Disk/tree", (local_ / "down").string()});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  EXPECT_TRUE(ReadFile(local_ / "down" / "big.bin") == big);
  EXPECT_EQ(Tree(local_ / "down" / "tree"), Tree(local_ / "tree"));
  EXPECT_FALSE(fs::exists(local_ / "down" / "big.bin.tmp"));

  // Four finished families in the list, with their sizes.
  auto families = List();
  ASSERT_EQ(families.size(), 4u);
  for (const auto& [id, json] : families) {
    EXPECT_NE(json.find("\"state\":\"finished\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"percent\":100"), std::string::npos) << json;
  }
  EXPECT_NE(families.begin()->second.find("\"operation\":\"upload\",\"name\":\"big.bin\""), std::string::npos);
  EXPECT_NE(families.begin()->second.find("\"done\":" + std::to_string(big.size())), std::string::npos);
  auto text = Zeph({"transfers"});
  EXPECT_NE(text.out.find("big.bin"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("finished"), std::string::npos) << text.out;
}

TEST_F(ZephTransferTest, AnExistingFileWaitsForTheFlagThatDecides) {
  WriteFile(local_ / "note.txt", "version one");
  ASSERT_EQ(Zeph({"upload", (local_ / "note.txt").string(), "/My Disk"}).exitCode, 0);
  WriteFile(local_ / "note.txt", "version two, longer");

  // No flag and no terminal: the family stays paused and the message names the flag.
  auto again = Zeph({"upload", (local_ / "note.txt").string(), "/My Disk"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("--overwrite"), std::string::npos) << again.err;
  auto families = List();
  ASSERT_EQ(families.size(), 2u);
  const int waiting = families.rbegin()->first;
  EXPECT_NE(families[waiting].find("\"state\":\"needs a decision\""), std::string::npos) << families[waiting];
  EXPECT_NE(families[waiting].find("\"error\":\"0x80070050\""), std::string::npos);
  auto show = Zeph({"transfers", "show", std::to_string(waiting)});
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_NE(show.out.find("note.txt"), std::string::npos) << show.out;

  auto resumed = Zeph({"transfers", "resume", std::to_string(waiting), "--overwrite"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(List()[waiting].find("\"state\":\"finished\""), std::string::npos);
  EXPECT_EQ(Fetch("/My Disk/note.txt", "a"), "version two, longer");

  // --skip-existing finishes without touching it; --overwrite replaces it at once.
  WriteFile(local_ / "note.txt", "version three");
  auto skipped = Zeph({"upload", (local_ / "note.txt").string(), "/My Disk", "--skip-existing"});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_EQ(Fetch("/My Disk/note.txt", "b"), "version two, longer");
  auto overwritten = Zeph({"upload", (local_ / "note.txt").string(), "/My Disk", "--overwrite"});
  EXPECT_EQ(overwritten.exitCode, 0) << overwritten.err;
  EXPECT_EQ(Fetch("/My Disk/note.txt", "c"), "version three");

  // A folder that exists needs --merge; a download onto an existing file needs a flag too.
  WriteFile(local_ / "box" / "x.txt", "x");
  ASSERT_EQ(Zeph({"upload", (local_ / "box").string(), "/My Disk"}).exitCode, 0);
  WriteFile(local_ / "box" / "y.txt", "y");
  auto folder = Zeph({"upload", (local_ / "box").string(), "/My Disk"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_NE(folder.err.find("--merge"), std::string::npos) << folder.err;
  auto merged = Zeph({"upload", (local_ / "box").string(), "/My Disk", "--merge", "--skip-existing"});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(Zeph({"ls", "/My Disk/box"}).out, "x.txt\ny.txt\n");
  auto twice = Zeph({"download", "/My Disk/note.txt", (local_ / "c").string()});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_NE(twice.err.find("--overwrite"), std::string::npos) << twice.err;
}

TEST_F(ZephTransferTest, DetachedTransfersRunLaterAndTheListCommandsWork) {
  WriteFile(local_ / "later.bin", RandomBytes(100000, 3));
  auto queued = Zeph({"upload", (local_ / "later.bin").string(), "/My Disk", "--detach"});
  ASSERT_EQ(queued.exitCode, 0) << queued.err;
  const int id = std::stoi(queued.out);
  EXPECT_NE(List()[id].find("\"state\":\"waiting\""), std::string::npos);
  EXPECT_EQ(Zeph({"ls", "/My Disk"}).out, "");

  auto run = Zeph({"transfers", "run"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(List()[id].find("\"state\":\"finished\""), std::string::npos);
  EXPECT_TRUE(Fetch("/My Disk/later.bin", "a") == ReadFile(local_ / "later.bin"));

  // Two paused families (an existing name): one canceled, one removed.
  EXPECT_EQ(Zeph({"upload", (local_ / "later.bin").string(), "/My Disk"}).exitCode, 1);
  EXPECT_EQ(Zeph({"upload", (local_ / "later.bin").string(), "/My Disk"}).exitCode, 1);
  auto families = List();
  ASSERT_EQ(families.size(), 4u);  // the upload, the check's download, two paused
  const int first = std::next(families.rbegin())->first;
  const int second = families.rbegin()->first;
  auto canceled = Zeph({"transfers", "cancel", std::to_string(first)});
  EXPECT_EQ(canceled.exitCode, 0) << canceled.err;
  auto removed = Zeph({"transfers", "remove", std::to_string(second)});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  families = List();
  EXPECT_EQ(families.size(), 2u);
  EXPECT_EQ(families.count(id), 1u);
  EXPECT_EQ(families.count(first) + families.count(second), 0u);

  // pause / resume of a waiting family, then clear-completed empties the list.
  auto detached = Zeph({"upload", (local_ / "later.bin").string(), "/My Disk", "--detach", "--overwrite"});
  ASSERT_EQ(detached.exitCode, 0);
  const int third = std::stoi(detached.out);
  EXPECT_EQ(Zeph({"transfers", "pause", std::to_string(third)}).exitCode, 0);
  EXPECT_NE(List()[third].find("\"state\":\"paused\""), std::string::npos);
  EXPECT_EQ(Zeph({"transfers", "run"}).exitCode, 0);  // nothing waiting
  EXPECT_NE(List()[third].find("\"state\":\"paused\""), std::string::npos);
  auto resumed = Zeph({"transfers", "resume", std::to_string(third)});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(Zeph({"transfers", "clear-completed"}).exitCode, 0);
  EXPECT_TRUE(List().empty());

  // Usage errors and unknown ids.
  const std::vector<std::vector<std::string>> usage = {
      {"upload", (local_ / "later.bin").string()},
      {"upload", (local_ / "later.bin").string(), "/My Disk", "--overwrite", "--skip-existing"},
      {"upload", (local_ / "later.bin").string(), "/My Disk", "--password-stdin"},
      {"download", "/My Disk", (local_ / "a").string()},
      {"transfers", "resume"},
      {"transfers", "show", "x"},
      {"transfers", "frobnicate"},
  };
  for (const auto& args : usage) EXPECT_EQ(Zeph(args).exitCode, 2) << args[0] << " " << args[1];
  EXPECT_EQ(Zeph({"transfers", "show", "999"}).exitCode, 1);
  EXPECT_EQ(Zeph({"upload", (local_ / "missing.txt").string(), "/My Disk"}).exitCode, 1);
}

// Ctrl-C in the middle of an upload: zeph exits with 130, the transfer is saved part-done,
// and a later `zeph transfers run` finishes it with the right bytes.
TEST_F(ZephTransferTest, AnInterruptedUploadIsSavedAndFinishedLater) {
  const std::string data = RandomBytes(3 * 1024 * 1024 + 5, 9);
  WriteFile(local_ / "slow.bin", data);
  const std::string admin = "X-Admin-Token: " + emu->lines.at("admin_token");
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  // Slow the chunk writes so that the upload is still running when it is interrupted.
  ASSERT_EQ(http->request("POST", api("/admin/faults"), "endpoint=idtv1/stream/write&delay=40", {form, admin})
                .status,
            200);

  pid_t pid = StartAs("alice", {"upload", (local_ / "slow.bin").string(), "/My Disk"});
  ASSERT_GT(pid, 0);
  // Interrupt once some chunks have reached the service (its request log says so).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    writing = ReadFile(data_dir + "/requests.log").find("stream/write") != std::string::npos;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(writing) << "no chunk reached the service";
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(WaitZeph(pid, std::chrono::seconds(30)), 130);

  ASSERT_EQ(http->request("POST", api("/admin/faults"), "clear=1", {form, admin}).status, 200);
  auto families = List();
  ASSERT_EQ(families.size(), 1u);
  EXPECT_NE(families.begin()->second.find("\"state\":\"waiting\""), std::string::npos)
      << families.begin()->second;
  EXPECT_EQ(Zeph({"ls", "/My Disk"}).out, "");  // not committed yet

  auto run = Zeph({"transfers", "run"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Fetch("/My Disk/slow.bin", "back") == data);
}

}  // namespace
}  // namespace zeph::cli::test
