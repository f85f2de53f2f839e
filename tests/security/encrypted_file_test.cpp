/*
 * Tests the encrypted file format and its writers and readers. A file holds a four-byte header and
 * a 16-byte verifier, then blocks of B bytes, each enciphered from the start of the password's RC4
 * stream. The first block holds the header and verifier plus B - 20 plain bytes, so output is 20
 * bytes longer than input. The tests check round trips at block edges, that block-wise encryption
 * matches EncryptFile, how EncryptedFileLayoutOf reads a header, and how header-less files are
 * decrypted. They also check that failed, cancelled or refused decryptions leave no output or
 * temporary file, which Names makes visible.
 */
#include "security/encrypted_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "security/crypto_api.h"
#include "security/rc4.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
namespace ef = encrypted_file;
constexpr std::size_t B = ef::kBlockSize;

// mt19937 with a fixed seed gives the same bytes on every run; seeding by size makes each
// round-trip case differ.
std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The key stream each block uses: RC4 keyed with the password's MD5, over zero bytes.
std::vector<std::uint8_t> PasswordStream(const std::string& password, std::size_t n) {
  auto key = CryptoAPI::Md5(password.data(), password.size());
  Rc4 rc4;
  rc4.SetKey(key.data(), key.size());
  std::vector<std::uint8_t> out(n, 0);
  rc4.Apply(out.data(), n);
  return out;
}

class EncryptedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-encfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names in the folder, so that a test sees a left-over temporary file.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(EncryptedFileTest, RoundTripKeepsEveryByteAndAddsTwentyBytes) {
  // Sizes sit around the first block's B - 20 plain bytes and at two blocks, plus one file
  // spanning many blocks. Size 0 gives a file of only header and verifier.
  const std::size_t sizes[] = {0, 1, 10, B - 21, B - 20, B - 19, B, 2 * B - 20, 3 * 1024 * 1024 + 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string plain = Pattern(size, static_cast<unsigned>(size));
    fs::path src = Write("plain.bin", plain);
    ASSERT_EQ(EncryptFile(src, dir_ / "plain.bin.lock", "correct horse"), kOk);
    const std::string enc = Read(dir_ / "plain.bin.lock");
    ASSERT_EQ(enc.size(), size + 20);
    // The first four bytes must be the header written for new files.
    EXPECT_EQ(enc.substr(0, 4), std::string("\xEE\xDD\x02\x20", 4));

    ASSERT_EQ(DecryptDownloadedFile(dir_ / "plain.bin.lock", dir_ / "out.bin", "correct horse"),
              kOk);
    EXPECT_TRUE(Read(dir_ / "out.bin") == plain);
    // Exactly these three names show that neither step left a temporary file.
    EXPECT_EQ(Names(), (std::vector<std::string>{"out.bin", "plain.bin", "plain.bin.lock"}));
    fs::remove(dir_ / "out.bin");
    fs::remove(dir_ / "plain.bin.lock");
  }
}

// Every block is enciphered from the start of the password's key stream; the
// first holds header and verifier in front of B - 20 plain bytes.
TEST_F(EncryptedFileTest, BlocksStartTheKeyStreamAfresh) {
  const std::string plain = Pattern(B - 20 + 1);  // one byte in the second block
  ASSERT_EQ(EncryptFile(Write("a", plain), dir_ / "a.lock", "pw"), kOk);
  const std::string enc = Read(dir_ / "a.lock");
  auto stream = PasswordStream("pw", B);
  for (std::size_t i = 0; i < B - 20; ++i) {
    // Byte 20 + i holds plain byte i XORed with stream byte i, so the first block's stream starts
    // at its data, not at the header.
    ASSERT_EQ(static_cast<std::uint8_t>(enc[20 + i]),
              static_cast<std::uint8_t>(plain[i]) ^ stream[i]) << i;
  }
  // enc[B] is the first byte of the second block, which uses stream byte 0 again.
  EXPECT_EQ(static_cast<std::uint8_t>(enc[B]), static_cast<std::uint8_t>(plain[B - 20]) ^ stream[0]);

  CryptoAPI crypto;
  CryptoAPI::Verifier v{};
  // The verifier covers only the first block's B - 20 plain bytes.
  ASSERT_EQ(crypto.ComputeVerifier(reinterpret_cast<const std::uint8_t*>(plain.data()), B - 20, &v),
            kOk);
  EXPECT_EQ(enc.substr(4, 16), std::string(v.begin(), v.end()));
}

// What an upload does block by block gives the same bytes as the whole-file writer.
TEST_F(EncryptedFileTest, BlockByBlockEncryptionMatchesTheFileWriter) {
  const std::uint64_t size = 3 * B + 100;
  const std::string plain = Pattern(size, 7);
  ASSERT_EQ(EncryptFile(Write("p", plain), dir_ / "p.lock", "pw"), kOk);

  CryptoAPI crypto;
  std::string assembled;
  std::vector<std::uint8_t> block;
  for (std::uint64_t index = 0;; ++index) {
    PlainRange r = EncryptedBlockPlainRange(index, size);
    // Block 0 is always produced, even for empty data, so the header is written. Any later block
    // of length 0 ends the loop.
    if (index != 0 && r.length == 0) break;
    ASSERT_EQ(EncryptFileBlock(crypto, "pw", index,
                               reinterpret_cast<const std::uint8_t*>(plain.data()) + r.offset,
                               r.length, &block),
              kOk);
    // Only block 0 carries the 20 extra bytes.
    EXPECT_EQ(block.size(), index == 0 ? r.length + 20 : r.length);
    assembled.append(block.begin(), block.end());
  }
  EXPECT_TRUE(assembled == Read(dir_ / "p.lock"));
  // For 3B + 100 plain bytes the file is 3B + 120 bytes.
  EXPECT_EQ(EncryptedSize(size), assembled.size());

  struct Case {
    std::uint64_t index, size, offset, length;
  } ranges[] = {{0, 10, 0, 10},           {0, B, 0, B - 20},    {1, B, B - 20, 20},
                {1, B - 20, B - 20, 0},   {2, 3 * B, 2 * B - 20, B}, {5, 100, 100, 0}};
  for (const auto& c : ranges) {
    PlainRange r = EncryptedBlockPlainRange(c.index, c.size);
    EXPECT_EQ(r.offset, c.offset) << c.index << "/" << c.size;
    EXPECT_EQ(r.length, c.length) << c.index << "/" << c.size;
  }
}

TEST_F(EncryptedFileTest, WrongPasswordWritesNothing) {
  ASSERT_EQ(EncryptFile(Write("a", Pattern(100000)), dir_ / "a.lock", "right"), kOk);
  // An empty password fails the verifier check too, and neither call writes an output.
  EXPECT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "out", "wrong"), kFail);
  EXPECT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "out", ""), kFail);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "a.lock"}));
}

// Damage before the end of the first block is refused; nothing is written.
TEST_F(EncryptedFileTest, TruncatedOrDamagedFilesAreRefused) {
  const std::string enc = [&] {
    EXPECT_EQ(EncryptFile(Write("a", Pattern(2 * B)), dir_ / "a.lock", "pw"), kOk);
    std::string e = Read(dir_ / "a.lock");
    fs::remove(dir_ / "a.lock");
    fs::remove(dir_ / "a");
    return e;
  }();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"three bytes", enc.substr(0, 3)},
      {"header only", enc.substr(0, 4)},
      {"half a verifier", enc.substr(0, 12)},
      {"cut in the first block", enc.substr(0, 1000)},
      {"verifier byte", enc.substr(0, 10) + char(enc[10] ^ 1) + enc.substr(11)},
      {"first block byte", enc.substr(0, 500) + char(enc[500] ^ 0x80) + enc.substr(501)},
      {"marks", std::string("\xEF") + enc.substr(1)},
      {"block size byte", enc.substr(0, 3) + char(0x10) + enc.substr(4)},
      {"noise", Pattern(70000, 99)},
  };
  // Each damaged input must fail the same way, with only the input left in the folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path src = Write("bad.lock", c.bytes);
    EXPECT_EQ(DecryptDownloadedFile(src, dir_ / "out", "pw"), kFail);
    EXPECT_EQ(Names(), std::vector<std::string>{"bad.lock"});
  }
}

// Files without a header: verifier first, then blocks of B from offset 16.
TEST_F(EncryptedFileTest, HeaderlessFilesAreFoundByTheirBlockSize) {
  // 4096 is the block size the header-less file below is built with.
  const std::uint32_t legacy = 4096;
  const std::string plain = Pattern(3 * legacy + 5, 3);
  CryptoAPI crypto;
  CryptoAPI::Verifier v{};
  ASSERT_EQ(crypto.ComputeVerifier(reinterpret_cast<const std::uint8_t*>(plain.data()), legacy, &v),
            kOk);
  // A verifier starting with 0xEE could be read as a header, so the test skips rather than fail by
  // chance.
  if (v[0] == 0xEE) GTEST_SKIP() << "verifier happens to look like a header";
  std::string file(v.begin(), v.end());
  auto stream = PasswordStream("pw", legacy);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Each 4096-byte block restarts the stream, hence stream[i % legacy].
    file.push_back(static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^ stream[i % legacy]));
  }
  fs::path src = Write("old.lock", file);
  // A block size of 0 makes DecryptFile use B, which does not match 4096-byte blocks, so
  // verification fails.
  EXPECT_EQ(crypto.DecryptFile(src, dir_ / "out", "pw", 0), kFail);  // read as B = 32768
  // DecryptDownloadedFile finds the right block size itself.
  ASSERT_EQ(DecryptDownloadedFile(src, dir_ / "out", "pw"), kOk);
  EXPECT_TRUE(Read(dir_ / "out") == plain);

  // A file with a header is refused when a header-less block size is named.
  ASSERT_EQ(EncryptFile(Write("n", "new"), dir_ / "n.lock", "pw"), kOk);
  EXPECT_EQ(crypto.DecryptFile(dir_ / "n.lock", dir_ / "n.out", "pw", 4096), kFail);
  // Refusal leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir_ / "n.out"));
}

TEST(EncryptedFileLayoutTest, HeaderDecidesBlockSizeAndFirstBlock) {
  struct Case {
    std::vector<std::uint8_t> head;
    std::uint32_t legacy;
    Status status;
    bool hasHeader;
    std::uint32_t block, firstOffset, firstSize;
  } cases[] = {
      {{0xEE, 0xDD, 2, 32}, 0, kOk, true, 32768, 20, 32748},
      {{0xEE, 0xDD, 2, 0}, 0, kOk, true, 262144, 20, 262124},
      {{0xEE, 0xDD, 1, 4}, 0, kOk, true, 4096, 20, 4096},      // other versions: full block
      {{0xEE, 0xDD, 2, 3}, 0, kOk, false, 32768, 16, 32768},   // 3 is no power of two
      {{0xEE, 0xDD, 0x12, 32}, 0, kOk, false, 32768, 16, 32768},
      {{0xEE, 0xDD, 2}, 0, kOk, false, 32768, 16, 32768},      // too short for a header
      {{0x00, 0xDD, 2, 32}, 8192, kOk, false, 8192, 16, 8192},
      {{0xEE, 0xDD, 2, 32}, 8192, kFail, false, 0, 0, 0},
      {{0x00, 0x00, 0, 0}, 16, kInvalidArg, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EncryptedFileLayout l;
    // The cases show that a non-zero legacy size is used when there is no header and refused when
    // one is present.
    Status s = EncryptedFileLayoutOf(c.head.data(), c.head.size(), c.legacy, &l);
    ASSERT_EQ(s, c.status) << CryptoAPI::HexText(c.head.data(), c.head.size());
    if (Failed(s)) continue;
    EXPECT_EQ(l.hasHeader, c.hasHeader);
    EXPECT_EQ(l.blockSize, c.block);
    EXPECT_EQ(l.firstBlockOffset, c.firstOffset);
    EXPECT_EQ(l.firstBlockSize, c.firstSize);
    // The verifier follows the header at offset 4, or starts the file at 0 when there is none.
    EXPECT_EQ(l.verifierOffset, c.hasHeader ? 4u : 0u);
  }
}

TEST_F(EncryptedFileTest, ExistingTargetsAndTheSourceAreNeverOverwrittenUnasked) {
  ASSERT_EQ(EncryptFile(Write("a", "new text"), dir_ / "a.lock", "pw"), kOk);
  Write("out", "old text");
  // Without overwrite, an existing target gives kFileExists and keeps its contents. EncryptFile
  // follows the same rule on the next line.
  EXPECT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "out", "pw"), kFileExists);
  EXPECT_EQ(Read(dir_ / "out"), "old text");
  EXPECT_EQ(EncryptFile(dir_ / "a", dir_ / "out", "pw"), kFileExists);

  DecryptFileOptions overwrite;
  overwrite.overwrite = true;
  // Even with overwrite, decrypting a file onto itself is refused.
  EXPECT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "a.lock", "pw", overwrite), kInvalidArg);
  ASSERT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "out", "pw", overwrite), kOk);
  EXPECT_EQ(Read(dir_ / "out"), "new text");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "a.lock", "out"}));

  EXPECT_EQ(DecryptDownloadedFile(dir_ / "missing.lock", dir_ / "x", "pw"), kFileNotFound);
  // A missing target folder must give some failure; which status is not pinned.
  EXPECT_NE(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "no-dir" / "x", "pw"), kOk);
}

TEST_F(EncryptedFileTest, CancelLeavesNoTarget) {
  ASSERT_EQ(EncryptFile(Write("a", Pattern(5 * B)), dir_ / "a.lock", "pw"), kOk);
  // cancel is set before the call, so decryption stops with kAborted and leaves neither output nor
  // temporary file.
  std::atomic<bool> cancel{true};
  DecryptFileOptions options;
  options.cancel = &cancel;
  EXPECT_EQ(DecryptDownloadedFile(dir_ / "a.lock", dir_ / "out", "pw", options), kAborted);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "a.lock"}));
}

TEST(EncryptedFileNameTest, LockExtension) {
  EXPECT_EQ(LockedName("/d/report.pdf"), fs::path("/d/report.pdf.lock"));
  struct Case {
    const char* in;
    const char* out;  // null: no name without ".lock"
  } cases[] = {{"/d/report.pdf.lock", "/d/report.pdf"}, {"a.LOCK", "a"}, {"x.lock.lock", "x.lock"},
               {"/d/.lock", nullptr}, {"report.pdf", nullptr}, {"lock", nullptr}};
  for (const auto& c : cases) {
    auto name = UnlockedName(c.in);
    if (c.out == nullptr) EXPECT_FALSE(name.has_value()) << c.in;
    else EXPECT_EQ(name.value_or("?"), fs::path(c.out)) << c.in;
  }
}

}  // namespace
}  // namespace zeph
