// The updaters over real HTTP against a small file server in the test: the check's
// decisions, cancelling, and verified downloads of the program and the diagnosis library.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "update/update_signature.h"
#include "update/file_server.h"
#include "update/update_test_keys.h"
#include "update/vdd_auto_updater.h"
#include "update/velmor_data_auto_updater.h"
#include "update/velmor_diagnosis_dll_thunk.h"

namespace zeph {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Builds a minimal valid description for a version string. Its description text is always "notes".
std::string Desc(const char* version) {
  return std::string("<root><version>") + version + "</version><description>notes</description></root>";
}

using test::FileServer;

// Each test gets its own folder, key and loopback server. server_ is declared last, so it is
// destroyed first.
class UpdaterHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program downloads go to a private folder under TMPDIR; keep them inside the sandbox.
    tmp_ = dir_.path() / "tmp";
    std::filesystem::create_directories(tmp_);
    // The old TMPDIR is kept so TearDown can restore it, and an unset variable is restored as
    // unset.
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  }
  AutoUpdaterOptions Options() const {
    AutoUpdaterOptions o;
    o.publicKeyPem = key_.publicPem();
    // Short timeouts keep a failing test from hanging on the loopback server.
    o.connectTimeout = 5s;
    o.receiveTimeout = 10s;
    return o;
  }
  // The installed program's path. Its file name also names the downloaded copy.
  std::filesystem::path Program() const { return dir_.path() / "bin" / "zeph400"; }
  // body and signedBody differ only when a test wants a signature over other bytes.
  void ServeProgram(const std::string& body, const std::string& signedBody) {
    server_.Put("/ZEPH400.exe", body);
    server_.Put("/ZEPH400.exe.sig", key_.Sign(signedBody));
  }
  // Counts what is left in the private TMPDIR; the download tests expect 0 after every failure.
  int TempEntries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp_)) ++n;
    return n;
  }

  TempDir dir_;
  std::filesystem::path tmp_;
  std::string oldTmp_;
  test::TestSigningKey key_;
  FileServer server_;
};

TEST_F(UpdaterHttpTest, CheckDecidesByTheInstalledVersion) {
  struct Case {
    const char* name;
    const char* installed;  // the program file's content; null: no file
    const char* offered;
    Status expected;
  } cases[] = {
      {"newer", "ELF\x01@(#)ZEPH400-VERSION:1.2.3.4\n...", "1.2.3.5", kOk},
      {"newer minor beats larger patch", "@(#)ZEPH400-VERSION:1.2.65535.0\n", "1.3.0.0", kOk},
      {"same", "@(#)ZEPH400-VERSION:1.2.3.4\n", "1.2.3.4", kFalse},
      {"older", "@(#)ZEPH400-VERSION:1.2.3.4\n", "1.2.3.3", kFalse},
      {"missing local file", nullptr, "0.0.0.1", kOk},
      {"local file without version", "no marker here", "9.9.9.9", kNoVersionMarker},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Program());
    if (c.installed) WriteFile(Program(), c.installed);
    server_.Put("/ZEPH400.xml", Desc(c.offered));
    VelmorDataAutoUpdater updater(server_.base(), Options(), Program());
    UpdateVersion version = 0;
    std::string description;
    // In every case, the non-kOk ones included, the offered version and description are still
    // returned.
    EXPECT_EQ(updater.CheckForUpdate(version, description, nullptr), c.expected) << c.name;
    EXPECT_EQ(FormatUpdateVersion(version), c.offered) << c.name;
    EXPECT_EQ(description, "notes") << c.name;
  }
}

TEST_F(UpdaterHttpTest, CheckFailsOnAMissingOrBadDescription) {
  WriteFile(Program(), "@(#)ZEPH400-VERSION:1.0.0.0\n");
  VelmorDataAutoUpdater updater(server_.base(), Options(), Program());
  UpdateVersion version = 0;
  std::string description;
  // Nothing is served at /ZEPH400.xml yet, so the check fails with this specific status rather
  // than kInvalidArg.
  EXPECT_EQ(updater.CheckForUpdate(version, description, nullptr), static_cast<Status>(0x804F0194u));
  server_.Put("/ZEPH400.xml", Desc("1.0.1"));
  // A three-part version makes the description invalid, as in the description parser tests.
  EXPECT_EQ(updater.CheckForUpdate(version, description, nullptr), kInvalidArg);
  // Each fetch carries a cache-busting query.
  for (const auto& path : server_.requested()) EXPECT_EQ(path, "/ZEPH400.xml");
}

TEST_F(UpdaterHttpTest, CancelDuringTheDescriptionFetchEndsTheCheck) {
  server_.Put("/ZEPH400.xml", Desc("9.0.0.0"));
  // The server will park the description request, so the cancel happens while the check waits on
  // the network.
  server_.Hold();
  VelmorDataAutoUpdater updater(server_.base(), Options(), Program());
  Event cancel;
  auto check = std::async(std::launch::async, [&] {
    UpdateVersion version = 0;
    std::string description;
    return updater.CheckForUpdate(version, description, &cancel);
  });
  // Waiting until the request is held makes sure the cancel lands during the fetch, not before the
  // request is sent.
  ASSERT_TRUE(server_.WaitHeld(10s));
  cancel.Set();
  ASSERT_EQ(check.wait_for(10s), std::future_status::ready);
  // The check ends with kAborted within 10 s, even though the server would hold the request for up
  // to 30 s.
  EXPECT_EQ(check.get(), kAborted);
  server_.Release();
  // The description was requested once, and nothing else was fetched after the cancel.
  EXPECT_EQ(server_.requested(), std::vector<std::string>{"/ZEPH400.xml"});
}

TEST_F(UpdaterHttpTest, ProgramDownloadIsKeptOnlyWhenItsSignatureVerifies) {
  const std::string program = "@(#)ZEPH400-VERSION:2.0.0.0\nnew program bytes";
  std::string tampered = program;
  // Flipping bit 0x20 of the last byte changes the body, while the signature still covers the
  // original.
  tampered.back() ^= 0x20;
  const test::TestSigningKey other;
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> signature;  // nullopt: none published
    Status expected;
  } cases[] = {
      {"tampered byte", tampered, key_.Sign(program), kSignatureInvalid},
      {"other key", program, other.Sign(program), kSignatureInvalid},
      {"no signature", program, std::nullopt, kSignatureMissing},
      {"empty signature", program, std::string(), kSignatureMissing},
      {"empty program", "", key_.Sign(""), kInvalidArg},
  };
  // Each failure must leave copy empty and nothing in TMPDIR. A published but empty signature
  // counts as missing. An empty program fails with kInvalidArg even though its signature verifies.
  for (const Case& c : cases) {
    server_.Put("/ZEPH400.exe", c.body);
    if (c.signature) server_.Put("/ZEPH400.exe.sig", *c.signature);
    else server_.Remove("/ZEPH400.exe.sig");
    VelmorDataAutoUpdater updater(server_.base(), Options(), Program());
    std::filesystem::path copy;
    EXPECT_EQ(updater.DownloadNewProgram(copy, nullptr), c.expected) << c.name;
    EXPECT_TRUE(copy.empty()) << c.name;
    EXPECT_EQ(TempEntries(), 0) << c.name << ": something was left behind";
  }

  ServeProgram(program, program);
  VelmorDataAutoUpdater updater(server_.base(), Options(), Program());
  std::filesystem::path copy;
  ASSERT_EQ(updater.DownloadNewProgram(copy, nullptr), kOk);
  // The copy takes the installed program's file name and sits in a folder made directly under
  // TMPDIR.
  EXPECT_EQ(copy.filename(), "zeph400");
  EXPECT_EQ(copy.parent_path().parent_path(), tmp_);
  EXPECT_EQ(ReadFile(copy), program);
  struct stat st {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  // The folder is private to the user (0700), and the file also ends up with mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the download folder is private";
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdaterHttpTest, DiagnosisLibraryUpdateInstallsAVerifiedPairThatLoads) {
  const std::string library = ReadFile(ZEPH_TEST_VDD_LIBRARY);  // version 2.0.0.0
  const auto folder = dir_.path() / "data";
  // The server publishes .dll names, while the library is installed in folder as
  // libVelmorDiagnosis.so, the name the thunk loads.
  server_.Put("/VelmorDiagnosis.xml", Desc("2.0.0.0"));
  server_.Put("/VelmorDiagnosis.dll", library);
  server_.Put("/VelmorDiagnosis.dll.sig", key_.Sign(library));

  VddAutoUpdater updater(server_.base(), Options(), folder);
  UpdateVersion version = 0;
  std::string description;
  ASSERT_EQ(updater.CheckForUpdate(version, description, nullptr), kOk) << "no library yet";
  ASSERT_EQ(updater.Update(nullptr), kOk);
  VelmorDiagnosisDllThunk thunk;
  // Loading with the same key shows that Update installed the library together with a .sig that
  // verifies.
  EXPECT_EQ(thunk.Load(folder, key_.publicPem()), kOk);
  EXPECT_EQ(updater.CheckForUpdate(version, description, nullptr), kFalse) << "same version installed";

  // A newer but tampered library is refused and the installed pair stays as it was.
  std::string tampered = library;
  // The .sig on the server still signs the original bytes, so this newer offer fails verification.
  tampered[tampered.size() / 3] ^= 0x01;
  server_.Put("/VelmorDiagnosis.xml", Desc("3.0.0.0"));
  server_.Put("/VelmorDiagnosis.dll", tampered);
  ASSERT_EQ(updater.CheckForUpdate(version, description, nullptr), kOk);
  EXPECT_EQ(updater.Update(nullptr), kSignatureInvalid);
  // The refused download leaves the installed library exactly as it was, and it still loads.
  EXPECT_EQ(ReadFile(folder / "libVelmorDiagnosis.so"), library);
  EXPECT_EQ(thunk.Load(folder, key_.publicPem()), kOk);

  // An installed library that no longer matches its signature is replaced whatever its version.
  server_.Put("/VelmorDiagnosis.xml", Desc("1.0.0.0"));
  WriteFile(folder / "libVelmorDiagnosis.so", tampered);
  EXPECT_EQ(updater.CheckForUpdate(version, description, nullptr), kOk);
}

}  // namespace
}  // namespace zeph
