// zeph update check / install and zeph network-check against the emulator, whose
// --updates folder holds a description, a program and its signature made by a test key
// (trusted through the profile's "UpdatePublicKey" setting). Install runs a copy of zeph
// in a temporary folder, so the built program is never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "emulator/emulator_fixture.h"
#include "platform/settings_store.h"
#include "update/file_server.h"
#include "update/update_test_keys.h"

// The child gets this process's environment through environ, since posix_spawn takes the
// environment explicitly.
extern char** environ;

namespace zeph {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// exitCode stays -1 when the spawn fails or the child ends without a normal exit, for example by a
// signal.
struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs `program` with `args` (no shell), standard input empty, and waits for it.
ProgramRun RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& scratch) {
  // Output goes to files in scratch, opened with O_TRUNC, so each run reads only its own output
  // even when a test runs several programs with the same scratch folder.
  const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants mutable char* entries; they point into the strings held by words, which must
  // outlive the spawn call.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a program that reads input sees end of file instead of
  // waiting forever.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProgramRun run;
  pid_t pid = 0;
  // argv[0] is the full program path because posix_spawn, unlike posix_spawnp, does not search
  // PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit yields its status; a child ended by a signal is reported as -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

class ZephUpdateTest : public emulator::test::EmulatorTest {
 protected:
  void SetUp() override {
    // The updates folder must exist and extra_args must be filled before EmulatorTest::SetUp runs,
    // so the emulator is set up with --updates pointing at it.
    updates_ = sandbox_.path() / "updates";
    profile_ = sandbox_.path() / "profile";
    fs::create_directories(updates_);
    extra_args = {"--updates", updates_.string()};
    EmulatorTest::SetUp();
    // Storing the test key's public PEM in the profile's settings makes zeph accept signatures
    // made by key_.
    SettingsStore(profile_ / "config" / "settings.ini")
        .SetText("SOFTWARE\\VelmorDataSMB", "UpdatePublicKey", key_.publicPem());
    // The program that updates itself: a copy of zeph, never the built one.
    program_ = sandbox_.path() / "bin" / "zeph";
    fs::create_directories(program_.parent_path());
    // Every test runs and updates this sandbox copy, so a successful install rewrites the copy and
    // leaves ZEPH_BINARY untouched.
    fs::copy_file(ZEPH_BINARY, program_);
    // The new program: the same zeph with a tail that marks this build.
    newProgram_ = ReadFile(ZEPH_BINARY);
    // The tail makes newProgram_ differ from the installed bytes, so a byte comparison shows which
    // program is in place.
    newProgram_.append("\nTEST-NEW-BUILD\n");
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    // Every command starts with the emulator's server and the test profile; --ca-file is added
    // only when the emulator reports a ca_file line.
    std::vector<std::string> args{"--server", emu->lines.at("api_base"), "--profile", profile_.string()};
    if (emu->lines.count("ca_file")) {
      args.emplace_back("--ca-file");
      args.push_back(emu->lines.at("ca_file"));
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The published program and the signed bytes are separate arguments, so a test can publish bytes
  // whose signature does not match them.
  void Publish(const char* version, const std::string& program, const std::string& signedBytes) {
    WriteFile(updates_ / "ZEPH400.xml", std::string("<root><version>") + version +
                                            "</version><description>Faster uploads</description></root>");
    WriteFile(updates_ / "ZEPH400.exe", program);
    WriteFile(updates_ / "ZEPH400.exe.sig", key_.Sign(signedBytes));
  }
  // A 200 on the signature path means install can be tested against the emulator; otherwise the
  // install test is skipped.
  bool EmulatorServesSignatures() const {
    return http->request("GET", api("/ZEPH400.exe.sig")).status == 200;
  }

  test::TempDir sandbox_;
  fs::path updates_, profile_, program_;
  std::string newProgram_;
  test::TestSigningKey key_;
};

TEST_F(ZephUpdateTest, CheckPrintsInstalledAndAvailableVersions) {
  // Here the same bytes are published and signed, so the signature is valid.
  Publish("99.0.0.0", newProgram_, newProgram_);
  ProgramRun run = RunProgram(program_, Args({"update", "check"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Only the "1." prefix is checked, so the test does not depend on the exact installed version.
  EXPECT_NE(run.out.find("Installed version: 1."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Available version: 99.0.0.0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("An update is available"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Faster uploads"), std::string::npos) << run.out;

  Publish("0.9.0.0", newProgram_, newProgram_);
  run = RunProgram(program_, Args({"--json", "update", "check"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"updateAvailable\": false"), std::string::npos) << run.out;

  // Without the description, check cannot learn a version and must fail with exit code 1.
  fs::remove(updates_ / "ZEPH400.xml");
  run = RunProgram(program_, Args({"update", "check"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("update description could not be read"), std::string::npos) << run.err;
}

TEST_F(ZephUpdateTest, InstallPutsTheVerifiedProgramInPlace) {
  Publish("99.0.0.0", newProgram_, newProgram_);
  // Install also needs the signature file, so the test is skipped when the emulator does not serve
  // it.
  if (!EmulatorServesSignatures()) GTEST_SKIP() << "the emulator does not serve /ZEPH400.exe.sig yet";
  const ProgramRun run = RunProgram(program_, Args({"update", "install"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Updated " + program_.string()), std::string::npos) << run.out << run.err;
  // EXPECT_TRUE is used for the byte comparison so a failure does not print two whole programs.
  EXPECT_TRUE(ReadFile(program_) == newProgram_) << "the installed program is not the published one";
  // The replaced program must still carry the execute permission.
  EXPECT_EQ(access(program_.c_str(), X_OK), 0);
  // The update reports itself; nothing is left for the desktop program's next start.
  EXPECT_FALSE(SettingsStore(profile_ / "config" / "settings.ini")
                   .GetDword("SOFTWARE\\VelmorDataSMB", "AutoUpdateResult"));
}

// The same install from a plain file server that publishes the signature beside the program.
TEST_F(ZephUpdateTest, InstallFromAServerThatPublishesSignatures) {
  // This server is reached without --ca-file, and its base URL replaces the emulator's.
  test::FileServer server;
  server.Put("/ZEPH400.xml", "<root><version>99.0.0.0</version><description>x</description></root>");
  server.Put("/ZEPH400.exe", newProgram_);
  server.Put("/ZEPH400.exe.sig", key_.Sign(newProgram_));
  const ProgramRun run = RunProgram(
      program_, {"--server", server.base(), "--profile", profile_.string(), "update", "install"}, sandbox_.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Updated " + program_.string()), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(ReadFile(program_) == newProgram_) << "the installed program is not the published one";
  EXPECT_EQ(access(program_.c_str(), X_OK), 0);
}

TEST_F(ZephUpdateTest, TamperedOrUnsignedProgramIsRefusedAndNothingIsReplaced) {
  const std::string before = ReadFile(program_);
  std::string tampered = newProgram_;
  // size()-3 falls inside the "TEST-NEW-BUILD\n" tail; flipping its low bit turns 'L' into 'M', so
  // the bytes no longer match the signature made over newProgram_.
  tampered[tampered.size() - 3] ^= 0x01;
  Publish("99.0.0.0", tampered, newProgram_);
  ProgramRun run = RunProgram(program_, Args({"update", "install"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("update refused"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(program_) == before);

  // The tampered program and the description stay published; only the signature is removed, which
  // exercises the no-signature refusal.
  fs::remove(updates_ / "ZEPH400.exe.sig");
  run = RunProgram(program_, Args({"update", "install"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no signature; update refused"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(program_) == before);
}

TEST_F(ZephUpdateTest, NetworkCheckWithoutALibrarySaysSo) {
  // The profile has no diagnosis library at this point, so network-check must fail with exit code
  // 1.
  const ProgramRun run = RunProgram(program_, Args({"network-check"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Load check program failed."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No diagnosis library is installed"), std::string::npos) << run.err;
}

TEST_F(ZephUpdateTest, NetworkCheckRefusesAnUnsignedLibraryAndRunsASignedOne) {
  const std::string library = ReadFile(ZEPH_TEST_VDD_LIBRARY);
  // The library is placed in the profile's data folder without a .sig file at first.
  WriteFile(profile_ / "data" / "libVelmorDiagnosis.so", library);
  ProgramRun run = RunProgram(program_, Args({"network-check", "--no-update"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not signed by a trusted key"), std::string::npos) << run.err;

  // The .sig beside the library, made by the trusted test key, is what lets the second run load
  // it.
  WriteFile(profile_ / "data" / "libVelmorDiagnosis.so.sig", key_.Sign(library));
  // --lang en selects English output, so the test can match the success message text.
  run = RunProgram(program_, Args({"--lang", "en", "network-check", "--no-update"}), sandbox_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Your connection is OK."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zeph
