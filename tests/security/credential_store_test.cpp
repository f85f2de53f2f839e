/*
 * Tests the file-backed credential store against a file under a fresh temporary folder. Each test
 * builds its stores with Open, so a second store reading the same file shows that data passes
 * through the file rather than through memory. The cases cover round trips of secrets built by
 * FormatCredentialSecret, replacement and deletion per user, and sorted enumeration that skips
 * session and default-password entries. They also cover argument checks, tightening of loose
 * permissions, and four threads writing through separate stores.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "security/credential_store.h"
#include "security/login_form.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

class CredentialFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-cred-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The "data" folder does not exist yet, so the first Write has to create it.
    file_ = root_ / "data" / "credentials";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<CredentialStore> Open() const {
    return std::make_unique<CredentialStore>(MakeFileCredentialBackend(file_));
  }
  std::string FileText() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(CredentialFileStoreTest, RoundTripInAPrivateFileThatAnotherStoreReads) {
  auto store = Open();
  EXPECT_STREQ(store->backendName(), "file");
  // A password with ';', tabs, line breaks and '%' survives the file format.
  const std::string secret = FormatCredentialSecret("p;a%s\ts\nw;", "demo");
  ASSERT_EQ(store->Write("alice", secret), kOk);

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and leaves the mode, which must be owner read/write
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the folder made for the store is private";

  std::string read;
  ASSERT_EQ(Open()->Read("alice", &read), kOk);
  EXPECT_EQ(read, secret);
  auto fields = ParseCredentialSecret(read);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->password, "p;a%s\ts\nw;");
  EXPECT_EQ(fields->domain, "demo");
  // The raw file holds a tab-separated line for alice; only its leading fields are checked here.
  EXPECT_NE(FileText().find("VelmorDataSMBalice\tCredStringMap\talice\t"), std::string::npos) << FileText();

  // Write replaces; Delete removes only that user.
  ASSERT_EQ(store->Write("bob", FormatCredentialSecret("", "demo")), kOk);
  ASSERT_EQ(store->Write("alice", FormatCredentialSecret("new", "demo")), kOk);
  ASSERT_EQ(store->Read("alice", &read), kOk);
  // FormatCredentialSecret("new", "demo") gives "PSW:new;DOM:demo", and Read returns the stored
  // text unchanged.
  EXPECT_EQ(read, "PSW:new;DOM:demo");
  ASSERT_EQ(store->Delete("alice"), kOk);
  // A deleted user reads as kCredentialNotFound, and a second Delete reports the same rather than
  // kOk.
  EXPECT_EQ(store->Read("alice", &read), kCredentialNotFound);
  EXPECT_EQ(store->Delete("alice"), kCredentialNotFound);
  EXPECT_EQ(store->Read("bob", &read), kOk);
}

TEST_F(CredentialFileStoreTest, EnumerateIsSortedAndListsOnlyRememberedUsers) {
  auto store = Open();
  std::set<std::string> users;
  ASSERT_EQ(store->Enumerate(&users), kOk) << "a missing file holds no users";
  EXPECT_TRUE(users.empty());
  for (const char* u : {"zoe", "alice@corp.example", "Bob", "mike"}) {
    ASSERT_EQ(store->Write(u, FormatCredentialSecret("pw", "demo")), kOk);
  }
  // Session and default-password entries for alice share the file, yet Enumerate below lists only
  // the four users written above.
  ASSERT_EQ(store->WriteSession("alice", "version=1\nAUTH_PRO=x\n"), kOk);
  ASSERT_EQ(store->WriteDefaultEncryptPassword("alice", "secret"), kOk);
  ASSERT_EQ(store->Enumerate(&users), kOk);
  // std::set orders by byte value, so the uppercase "Bob" sorts before every lowercase name.
  EXPECT_EQ(std::vector<std::string>(users.begin(), users.end()),
            (std::vector<std::string>{"Bob", "alice@corp.example", "mike", "zoe"}));

  std::string record;
  ASSERT_EQ(store->ReadSession(&record), kOk);
  EXPECT_EQ(record, "version=1\nAUTH_PRO=x\n");
  EXPECT_EQ(store->ReadDefaultEncryptPassword("alice"), std::optional<std::string>("secret"));
  // Only alice was given a default password, so bob gets nullopt.
  EXPECT_EQ(store->ReadDefaultEncryptPassword("bob"), std::nullopt);
  ASSERT_EQ(store->DeleteSession(), kOk);
  EXPECT_EQ(store->ReadSession(&record), kCredentialNotFound);
}

TEST_F(CredentialFileStoreTest, RefusesMissingArgumentsAndTightensALooseFile) {
  auto store = Open();
  std::string read;
  EXPECT_EQ(store->Write("", "PSW:x;DOM:y"), kInvalidArg);
  EXPECT_EQ(store->Write("alice", ""), kInvalidArg);
  EXPECT_EQ(store->Read("", &read), kInvalidArg);
  EXPECT_EQ(store->Delete(""), kInvalidArg);

  ASSERT_EQ(store->Write("alice", "PSW:x;DOM:y"), kOk);
  // Loosening the mode to 0644 and then only reading shows that a read also resets the file to
  // 0600.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(store->Read("alice", &read), kOk);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CredentialFileStoreTest, ConcurrentWritersKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      auto store = Open();  // a store of its own: only the file lock serialises them
      for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(store->Write("u" + std::to_string(t) + "-" + std::to_string(i), "PSW:x;DOM:y"), kOk);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> users;
  ASSERT_EQ(Open()->Enumerate(&users), kOk);
  // Four threads with ten distinct names each give 40 users. A lost update between the separate
  // stores would drop some.
  EXPECT_EQ(users.size(), 40u);
}

}  // namespace
}  // namespace zeph
