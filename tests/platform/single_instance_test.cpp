/*
 * Exercises single-instance detection over a Unix-domain socket in a private profile folder per
 * test. The fixture points AppPaths at a fresh temporary directory so each test gets its own "run"
 * folder, and SendRaw acts as an outside client. The tests check four things. A second Acquire
 * reports kSecondary and fires the primary's callback exactly once. Stop removes the socket so a
 * later instance becomes primary. A leftover socket with no listener is taken over without delay.
 * A name with a slash, or a plain file where the socket should be, gives kFailed.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/app_paths.h"
#include "platform/event.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl names the created directory afterwards. The
  // profile must be set before any SingleInstance is built so that its socket path lands under
  // this folder.
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    AppPaths::SetProfile(dir_);
  }
  void TearDown() override {
    // The profile is cleared before the folder is removed, so nothing afterwards resolves paths
    // under a deleted directory.
    AppPaths::SetProfile({});
    fs::remove_all(dir_);
  }

  // Connects to the socket and sends `text` as a foreign client would.
  void SendRaw(const fs::path& path, const std::string& text) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing right after the write ends the stream, so the listener sees the whole text followed
    // by end of file.
    close(fd);
  }

  fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondStartWakesTheFirst) {
  Event activated(Event::ResetMode::kAuto);
  std::atomic<int> count{0};
  // The callback counts activations and sets an auto-reset event, so the test can block until the
  // primary has been woken.
  SingleInstance first(SingleInstance::kDefaultName, [&] {
    ++count;
    activated.Set();
  });
  // status() is streamed in hex so a failed Acquire shows its reason.
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::kPrimary) << std::hex << first.status();
  EXPECT_EQ(first.socket_path(), dir_ / "run" / "VelmorDataSMB.Running");

  // Anything but "activate" is ignored.
  SendRaw(first.socket_path(), "hello\n");

  // Only the primary may be woken, so this callback running is itself a failure.
  SingleInstance second(SingleInstance::kDefaultName, [] { ADD_FAILURE() << "secondary woken"; });
  EXPECT_EQ(second.Acquire(), SingleInstance::Role::kSecondary) << std::hex << second.status();
  EXPECT_TRUE(activated.Wait(10s));
  // "hello" was sent before the second start, so a count of exactly 1 shows that the junk text did
  // not trigger the callback.
  EXPECT_EQ(count.load(), 1);

  first.Stop();
  EXPECT_FALSE(fs::exists(first.socket_path()));
  // A null callback is accepted. The new instance becomes primary only because Stop removed the
  // socket file.
  SingleInstance third(SingleInstance::kDefaultName, nullptr);
  EXPECT_EQ(third.Acquire(), SingleInstance::Role::kPrimary);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedPrimaryIsTakenOver) {
  // A socket file nobody listens on, as a crashed primary leaves it.
  ASSERT_EQ(EnsurePrivateDirectory(dir_ / "run"), kOk);
  const fs::path path = dir_ / "run" / "Stale.Running";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(fs::is_socket(path));

  Event activated;
  SingleInstance primary("Stale.Running", [&] { activated.Set(); });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(primary.Acquire(), SingleInstance::Role::kPrimary) << std::hex << primary.status();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // no waiting on the dead one
  SingleInstance secondary("Stale.Running", nullptr);
  EXPECT_EQ(secondary.Acquire(), SingleInstance::Role::kSecondary);
  EXPECT_TRUE(activated.Wait(10s));
}

TEST_F(SingleInstanceTest, RefusesBadNamesAndNonSocketFiles) {
  SingleInstance slash("a/b", nullptr);
  EXPECT_EQ(slash.Acquire(), SingleInstance::Role::kFailed);
  ASSERT_EQ(EnsurePrivateDirectory(dir_ / "run"), kOk);
  std::FILE* f = std::fopen((dir_ / "run" / "Plain.Running").c_str(), "w");
  std::fclose(f);
  SingleInstance plain("Plain.Running", nullptr);
  EXPECT_EQ(plain.Acquire(), SingleInstance::Role::kFailed);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "run" / "Plain.Running"));  // left alone
}

}  // namespace
}  // namespace zeph
