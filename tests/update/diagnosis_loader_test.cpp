// The diagnosis library loader and the network check, with a small test library built in
// the tree (test_vdd_library.c).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>

#include "string_table.h"
#include "update/network_diagnosis.h"
#include "update/update_signature.h"
#include "update/update_test_keys.h"
#include "update/velmor_diagnosis_dll_thunk.h"

namespace zeph {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::WriteFile;

// Each test gets a fresh temporary folder and a fresh signing key. The loader looks for
// libVelmorDiagnosis.so with its .sig beside it, so the tests set up a case by writing those two
// files into dir_.
class DiagnosisLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The outcome texts compared below are the English ones, so the language is fixed before any
    // test runs.
    SetLanguage(Language::English);
    library_ = ReadFile(ZEPH_TEST_VDD_LIBRARY);
    // An empty read means the test library built in the tree was not found, and every test below
    // depends on its bytes.
    ASSERT_FALSE(library_.empty());
    ::unsetenv("VDD_TEST_MODE");
  }
  // VDD_TEST_MODE is process-wide, so it is cleared after each test to keep a mode such as "wait"
  // from reaching the next one.
  void TearDown() override { ::unsetenv("VDD_TEST_MODE"); }

  std::filesystem::path LibraryPath() const { return dir_.path() / "libVelmorDiagnosis.so"; }
  std::filesystem::path SignaturePath() const { return dir_.path() / "libVelmorDiagnosis.so.sig"; }
  void InstallSigned() {
    WriteFile(LibraryPath(), library_);
    // The signature covers exactly the bytes written, so this pair verifies under key_ only.
    WriteFile(SignaturePath(), key_.Sign(library_));
  }
  NetworkDiagnosisOptions Options() const {
    NetworkDiagnosisOptions o;
    o.folder = dir_.path();
    // With updateLibrary false, the check uses only what is already in the folder and tries no
    // download.
    o.updateLibrary = false;
    o.updater.publicKeyPem = key_.publicPem();
    return o;
  }

  test::TempDir dir_;
  test::TestSigningKey key_;
  std::string library_;
};

TEST_F(DiagnosisLoaderTest, RefusesALibraryWhoseSignatureDoesNotVerify) {
  const test::TestSigningKey other;
  std::string tampered = library_;
  // Flipping the lowest bit of the middle byte keeps the size but breaks the signature made over
  // the original bytes.
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string library, signature;  // empty signature: no .sig file
    Status expected;
  } cases[] = {
      {"no library", "", "", kFileNotFound},
      {"unsigned", library_, "", kSignatureMissing},
      {"tampered", tampered, key_.Sign(library_), kSignatureInvalid},
      {"signed by another key", library_, other.Sign(library_), kSignatureInvalid},
  };
  for (const Case& c : cases) {
    // Both files are removed first, so a file written for one case cannot leak into the next.
    std::filesystem::remove(LibraryPath());
    std::filesystem::remove(SignaturePath());
    if (!c.library.empty()) WriteFile(LibraryPath(), c.library);
    if (!c.signature.empty()) WriteFile(SignaturePath(), c.signature);
    VelmorDiagnosisDllThunk thunk;
    // Whatever the reason for refusing, a failed Load must leave the thunk unloaded with its start
    // export still null.
    EXPECT_EQ(thunk.Load(dir_.path(), key_.publicPem()), c.expected) << c.name;
    EXPECT_FALSE(thunk.loaded()) << c.name;
    EXPECT_EQ(thunk.VDD_StartDiagnosis, nullptr) << c.name;
  }
}

TEST_F(DiagnosisLoaderTest, LoadsASignedLibraryWithItsThreeExportsAndLoadsAgain) {
  InstallSigned();
  VelmorDiagnosisDllThunk thunk;
  ASSERT_EQ(thunk.Load(dir_.path(), key_.publicPem()), kOk);
  EXPECT_TRUE(thunk.loaded());
  ASSERT_NE(thunk.VDD_StartDiagnosis, nullptr);
  ASSERT_NE(thunk.VDD_GetDiagnosis, nullptr);
  ASSERT_NE(thunk.VDD_CancelDiagnosis, nullptr);
  // Loading again frees the first library and gives working exports.
  ASSERT_EQ(thunk.Load(dir_.path(), key_.publicPem()), kOk);
  // The test library returns -1 for any level other than 100. This call therefore shows that the
  // export from the second load is callable and reaches the library.
  EXPECT_EQ(thunk.VDD_StartDiagnosis("", 7), -1);
}

TEST_F(DiagnosisLoaderTest, RefusesASignedLibraryThatLacksAnExport) {
  const std::string half = ReadFile(ZEPH_TEST_HALF_LIBRARY);
  WriteFile(LibraryPath(), half);
  WriteFile(SignaturePath(), key_.Sign(half));
  VelmorDiagnosisDllThunk thunk;
  // The signature verifies, so the refusal comes from the missing exports alone: the half library
  // exports only VDD_StartDiagnosis.
  EXPECT_EQ(thunk.Load(dir_.path(), key_.publicPem()), kExportNotFound);
  EXPECT_FALSE(thunk.loaded());
}

TEST_F(DiagnosisLoaderTest, CheckOutcomes) {
  struct Case {
    const char* mode;  // VDD_TEST_MODE; null: no library installed
    Status status;
    const char* text;
  } cases[] = {
      {"ok", kOk, "Your connection is OK."},
      {"fail", kFail, "gateway 10.0.0.1 unreachable"},
      {"nostart", kFail, "Run check program failed."},
      {nullptr, kFileNotFound, "Load check program failed."},
  };
  // The mode reaches the library through the environment. For "fail" the outcome text is the
  // library's own report passed through, while "ok" gives a fixed English text instead of the
  // library's report.
  for (const Case& c : cases) {
    std::filesystem::remove(LibraryPath());
    std::filesystem::remove(SignaturePath());
    if (c.mode) {
      InstallSigned();
      ::setenv("VDD_TEST_MODE", c.mode, 1);
    }
    NetworkDiagnosis diagnosis(Options());
    const DiagnosisOutcome outcome = diagnosis.Run();
    EXPECT_EQ(outcome.status, c.status) << (c.mode ? c.mode : "none");
    EXPECT_EQ(outcome.text, c.text) << (c.mode ? c.mode : "none");
  }
}

// In "wait" mode the library stays busy until VDD_CancelDiagnosis, so this check can only end
// through Cancel.
TEST_F(DiagnosisLoaderTest, CancelEndsARunningCheckAndAllowsANewOne) {
  InstallSigned();
  ::setenv("VDD_TEST_MODE", "wait", 1);
  NetworkDiagnosis diagnosis(Options());
  std::promise<DiagnosisOutcome> first;
  ASSERT_TRUE(diagnosis.Start([&](const DiagnosisOutcome& o) { first.set_value(o); }));
  // A Start made while a check runs returns false. The first callback is still the one that later
  // receives the outcome.
  EXPECT_FALSE(diagnosis.Start([](const DiagnosisOutcome&) {})) << "a second start while one runs";
  auto result = first.get_future();
  // 200 ms without an outcome shows that the check does not end by itself.
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout) << "the check ended without a cancel";
  diagnosis.Cancel();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  const DiagnosisOutcome outcome = result.get();
  EXPECT_EQ(outcome.status, kAborted);
  EXPECT_EQ(outcome.text, "You canceled the check progress.");

  ::setenv("VDD_TEST_MODE", "ok", 1);
  // The library reads VDD_TEST_MODE at each start, so switching to "ok" affects only the next
  // check.
  std::promise<DiagnosisOutcome> second;
  // The callback of the first check has returned, so a new one may start.
  ASSERT_TRUE(diagnosis.Start([&](const DiagnosisOutcome& o) { second.set_value(o); }));
  auto again = second.get_future();
  ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(again.get().status, kOk);
  // resultText holds the text of the last finished check.
  EXPECT_EQ(diagnosis.resultText(), "Your connection is OK.");
}

}  // namespace
}  // namespace zeph
