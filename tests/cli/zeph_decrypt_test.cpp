/*
 * Exercises `zeph decrypt` end to end on a file encrypted inside the test process. Each test gets
 * its own temporary folder holding 100000 patterned bytes, an encrypted copy of them named
 * report.pdf.lock made with EncryptFile, and a profile folder that zeph is pointed at. Decrypt
 * runs the binary through RunZeph with the password on standard input. The tests check the written
 * file, what stays on disk and the exit codes: 0 on success, 1 on a failed operation, 2 on a usage
 * error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "security/encrypted_file.h"
#include "zeph_command.h"

namespace zeph::cli::test {
namespace {

namespace fs = std::filesystem;

class ZephDecryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-decrypt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    plain_.resize(100000);
    // Each byte is i*31 + i/7 truncated to a char, e.g. i=7 gives 217+1=218, so the plaintext
    // spans many byte values instead of repeating one.
    for (std::size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<char>(i * 31 + i / 7);
    std::ofstream(root_ / "src.bin", std::ios::binary) << plain_;
    ASSERT_EQ(EncryptFile(root_ / "src.bin", Locked(), "s3cret pass"), kOk);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The .lock suffix is what decrypt strips to name its default output, report.pdf, beside the
  // input, as the first test checks.
  fs::path Locked() const { return root_ / "report.pdf.lock"; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  CommandResult Decrypt(std::vector<std::string> args,
                        const std::optional<std::string>& input = std::nullopt) const {
    // The profile folder lies inside root_, so TearDown removes it together with everything else.
    std::vector<std::string> words{"--profile", (root_ / "profile").string(), "decrypt"};
    words.insert(words.end(), args.begin(), args.end());
    return RunZeph(words, input);
  }

  fs::path root_;
  std::string plain_;
};

TEST_F(ZephDecryptTest, DecryptsBesideTheInputAndRemovesIt) {
  auto r = Decrypt({Locked().string(), "--password-stdin"}, "s3cret pass\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 100000-byte strings.
  EXPECT_TRUE(Read(root_ / "report.pdf") == plain_);
  EXPECT_FALSE(fs::exists(Locked()));
}

TEST_F(ZephDecryptTest, OutputAndKeepAndOverwrite) {
  // A CRLF line ending is not part of the password.
  auto r = Decrypt({Locked().string(), "--password-stdin", "--keep", "--output",
                    (root_ / "copy.bin").string()},
                   "s3cret pass\r\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Read(root_ / "copy.bin") == plain_);
  EXPECT_TRUE(fs::exists(Locked()));

  // A different file is put at the target, so the next run, which lacks --overwrite, must refuse
  // and leave that file untouched.
  std::ofstream(root_ / "copy.bin") << "older";
  r = Decrypt({Locked().string(), "--password-stdin", "--keep", "-o", (root_ / "copy.bin").string()},
              "s3cret pass\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
  EXPECT_EQ(Read(root_ / "copy.bin"), "older");

  // This run drops --keep, so the encrypted input may be consumed; only the rewritten copy is
  // checked.
  r = Decrypt({Locked().string(), "--password-stdin", "--overwrite", "-o",
               (root_ / "copy.bin").string()},
              "s3cret pass\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Read(root_ / "copy.bin") == plain_);
}

TEST_F(ZephDecryptTest, WrongPasswordFailsAndWritesNothing) {
  auto r = Decrypt({Locked().string(), "--password-stdin"}, "not it\n");
  EXPECT_EQ(r.exitCode, 1);
  // Only the code in parentheses is checked, not the wording around it.
  EXPECT_NE(r.err.find("(0x80004005)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root_ / "report.pdf"));
  EXPECT_TRUE(fs::exists(Locked()));
}

TEST_F(ZephDecryptTest, UsageErrorsAndFailures) {
  std::ofstream(root_ / "plain.txt") << "x";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exitCode;
  } cases[] = {
      {{}, std::nullopt, 2},
      {{Locked().string(), "--bogus"}, "s3cret pass\n", 2},
      {{Locked().string(), "a", "b"}, "s3cret pass\n", 2},
      {{Locked().string()}, std::nullopt, 2},             // no terminal, no --password-stdin
      {{Locked().string(), "--password-stdin"}, "\n", 2},  // empty password
      {{(root_ / "plain.txt").string(), "--password-stdin"}, "s3cret pass\n", 2},  // no .lock
      {{Locked().string(), "--password-stdin", "--overwrite", "-o", Locked().string()},
       "s3cret pass\n", 2},
      {{Locked().string(), "--output"}, std::nullopt, 2},
      {{(root_ / "missing.lock").string(), "--password-stdin"}, "s3cret pass\n", 1},
  };
  for (const auto& c : cases) {
    std::string words;
    // The joined arguments only label a failing case in the test output.
    for (const auto& a : c.args) words.append(a).append(" ");
    auto r = Decrypt(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << words << "\n" << r.err;
    EXPECT_FALSE(r.err.empty()) << words;
  }
  // None of the failing runs may consume the encrypted input or leave a decrypted file behind.
  EXPECT_TRUE(fs::exists(Locked()));
  EXPECT_FALSE(fs::exists(root_ / "report.pdf"));
}

}  // namespace
}  // namespace zeph::cli::test
