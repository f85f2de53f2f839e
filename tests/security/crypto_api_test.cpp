/*
 * Tests CryptoAPI's primitives and the key texts they depend on. Local helpers build expected
 * values independently. FromHex turns hex text into bytes, KeyStream takes RC4 output over zero
 * bytes, and PasswordKey is a password's MD5, which is how the tests expect a password to key RC4.
 * The cases check MD5 and RC4 against fixed vectors and show that Encrypt continues the key stream
 * until a final call restarts it. They also show that ComputeVerifier uses its own key without
 * moving the password's stream, and that HashFileRange clamps its range and falls back to a .tmp
 * name. Finally, the task-password cipher follows the key text chosen from settings.
 */
#include "security/crypto_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings_keys.h"
#include "platform/settings_store.h"
#include "security/crypto_key_texts.h"
#include "security/rc4.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;


std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Reads two hex digits at a time, so a trailing odd digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The first `n` bytes of the key stream that `key` gives.
std::vector<std::uint8_t> KeyStream(const std::vector<std::uint8_t>& key, std::size_t n) {
  Rc4 rc4;
  rc4.SetKey(key.data(), key.size());
  std::vector<std::uint8_t> out(n, 0);
  // Enciphering zeros yields the raw key stream, because RC4 XORs each byte with it.
  rc4.Apply(out.data(), n);
  return out;
}

std::vector<std::uint8_t> PasswordKey(const std::string& password) {
  auto md5 = CryptoAPI::Md5(password.data(), password.size());
  // The 16-byte digest is copied into a vector to serve as an RC4 key.
  return {md5.begin(), md5.end()};
}

TEST(CryptoApiTest, Md5KnownVectors) {
  struct Case {
    std::string input, hex;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // Md5Hex is expected to give uppercase digits, as the strings show.
  for (const auto& c : cases) EXPECT_EQ(CryptoAPI::Md5Hex(c.input.data(), c.input.size()), c.hex);
}

// RFC 6229 key-stream vectors at offsets 0, 16, 240, 256 and 4096.
TEST(CryptoApiTest, Rc4MatchesPublishedVectors) {
  struct Case {
    std::string key;
    std::size_t offset;
    std::string stream;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    // Generating offset + 16 bytes and keeping the last 16 gives the stream at that offset; for
    // example, bytes 240 to 255 for offset 240.
    auto stream = KeyStream(FromHex(c.key), c.offset + 16);
    std::vector<std::uint8_t> expected = FromHex(c.stream);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + static_cast<long>(c.offset), stream.end()),
              expected)
        << c.key << " @" << c.offset;
  }
  // The stream is the same whether it is applied in one piece or in many.
  auto whole = KeyStream(FromHex("0102030405"), 300);
  Rc4 rc4;
  auto key = FromHex("0102030405");
  rc4.SetKey(key.data(), key.size());
  std::vector<std::uint8_t> pieces(300, 0);
  // Splitting the work at 7 and 293 bytes checks that Apply keeps its state between calls.
  rc4.Apply(pieces.data(), 7);
  rc4.Apply(pieces.data() + 7, 293);
  EXPECT_EQ(pieces, whole);
}

TEST(CryptoApiTest, PasswordKeysRc4WithItsMd5AndFinalRestartsTheStream) {
  CryptoAPI crypto;
  std::uint8_t data[40] = {};
  std::size_t n = 20;
  // No password has been set, so Encrypt refuses with kCryptBadKey.
  EXPECT_EQ(crypto.Encrypt(data, &n, sizeof data, true), kCryptBadKey);
  ASSERT_FALSE(crypto.keyReady());

  ASSERT_EQ(crypto.SetPassword("secret-密码"), kOk);
  EXPECT_TRUE(crypto.keyReady());
  auto stream = KeyStream(PasswordKey("secret-密码"), 40);

  // Not final: the second call continues the key stream.
  ASSERT_EQ(crypto.Encrypt(data, &n, sizeof data, false), kOk);
  // Encrypts bytes 20 to 39 with stream bytes 20 to 39. Being final, this call resets the stream
  // to its start.
  ASSERT_EQ(crypto.Encrypt(data + 20, &n, 20, true), kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 40), stream);

  // After a final call the stream starts again: decrypting the first 20 bytes
  // gives zeros back.
  ASSERT_EQ(crypto.Decrypt(data, &n, true), kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 20), std::vector<std::uint8_t>(20, 0));

  n = 41;
  // An n of 41 exceeds the 40-byte capacity, so Encrypt refuses with kInvalidArg.
  EXPECT_EQ(crypto.Encrypt(data, &n, sizeof data, true), kInvalidArg);
}

TEST(CryptoApiTest, VerifierEnciphersWithTheVerifierTextAndLeavesThePasswordKeyAlone) {
  const CryptoKeyTexts texts = CryptoKeyTexts::BuiltIn();
  ASSERT_EQ(texts.verifier.size(), 24u);
  ASSERT_EQ(texts.taskPassword.size(), 37u);
  CryptoAPI crypto(texts);
  // KeyOf derives the text whose MD5 keys the verifier's RC4 stream, independent of the password
  // set below.
  auto verifierStream = KeyStream(PasswordKey(CryptoKeyTexts::KeyOf(texts.verifier)), 64);

  // A 10-byte block: MD5 of the 10 enciphered bytes and 6 zero bytes.
  const std::uint8_t plain[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::uint8_t expected16[16] = {};
  // Only the first 10 of the 16 bytes are enciphered; the other six stay zero.
  for (int i = 0; i < 10; ++i) expected16[i] = plain[i] ^ verifierStream[i];
  CryptoAPI::Verifier v{};
  ASSERT_EQ(crypto.SetPassword("pw"), kOk);
  std::uint8_t first[5] = {};
  std::size_t n = 5;
  // Five bytes of the password stream are used first, so the end of the test can show that
  // ComputeVerifier did not move it.
  ASSERT_EQ(crypto.Encrypt(first, &n, n, false), kOk);  // mid-stream on purpose
  ASSERT_EQ(crypto.ComputeVerifier(plain, 10, &v), kOk);
  // The expected value shows that data shorter than 16 bytes is padded with zeros after
  // enciphering, then hashed as 16 bytes.
  EXPECT_EQ(v, CryptoAPI::Md5(expected16, 16));

  // Longer than 16: MD5 over exactly the enciphered bytes.
  std::vector<std::uint8_t> block(40, 0x5A);
  std::vector<std::uint8_t> enciphered(block);
  for (std::size_t i = 0; i < enciphered.size(); ++i) enciphered[i] ^= verifierStream[i];
  ASSERT_EQ(crypto.ComputeVerifier(block.data(), block.size(), &v), kOk);
  EXPECT_EQ(v, CryptoAPI::Md5(enciphered.data(), enciphered.size()));

  // Empty data: MD5 of 16 zero bytes.
  const std::uint8_t zeros[16] = {};
  // A null pointer with zero length is accepted and hashes a block of zeros.
  ASSERT_EQ(crypto.ComputeVerifier(nullptr, 0, &v), kOk);
  EXPECT_EQ(v, CryptoAPI::Md5(zeros, 16));

  // The password's key stream went on where it stopped.
  std::uint8_t next[5] = {};
  ASSERT_EQ(crypto.Encrypt(next, &n, n, true), kOk);
  auto pwStream = KeyStream(PasswordKey("pw"), 10);
  // next must hold password stream bytes 5 to 9, right after the five used above.
  EXPECT_EQ(std::vector<std::uint8_t>(next, next + 5),
            std::vector<std::uint8_t>(pwStream.begin() + 5, pwStream.end()));
}

class CryptoApiFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-crypto-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CryptoApiFileTest, HashFileRangeHashesTheAskedBytes) {
  std::string data(600000, '\0');
  // The i / 251 term keeps the bytes from repeating every 256 positions, so a wrong offset changes
  // the hash.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(dir_ / "f.bin", std::ios::binary) << data;

  struct Case {
    std::uint64_t start, length;
  } cases[] = {{0, 600000}, {0, 1}, {1000, 300000}, {262143, 262146}, {599990, 100}, {700000, 5},
               {0, 0}};
  for (const auto& c : cases) {
    std::string hex;
    ASSERT_EQ(CryptoAPI::HashFileRange(dir_ / "f.bin", CryptoAPI::kCalgMd5, &hex, c.start,
                                       c.length),
              kOk);
    // The expected hash clamps start to the file size and length to what remains; for example,
    // 599990+100 hashes the last 10 bytes.
    std::size_t from = std::min<std::size_t>(c.start, data.size());
    std::size_t len = std::min<std::size_t>(c.length, data.size() - from);
    EXPECT_EQ(hex, CryptoAPI::Md5Hex(data.data() + from, len)) << c.start << "+" << c.length;
  }

  // An unfinished download is found under NAME.tmp.
  std::ofstream(dir_ / "part.bin.tmp", std::ios::binary) << "partial";
  std::string hex;
  // part.bin itself does not exist, so the .tmp file is hashed, and the length of 100 is clamped
  // to its 7 bytes.
  ASSERT_EQ(CryptoAPI::HashFileRange(dir_ / "part.bin", CryptoAPI::kCalgMd5, &hex, 0, 100), kOk);
  EXPECT_EQ(hex, CryptoAPI::Md5Hex("partial", 7));

  EXPECT_EQ(CryptoAPI::HashFileRange(dir_ / "none", CryptoAPI::kCalgMd5, &hex, 0, 1),
            kFileNotFound);
  // An algorithm id other than kCalgMd5 is refused with kInvalidArg.
  EXPECT_EQ(CryptoAPI::HashFileRange(dir_ / "f.bin", 0x8004, &hex, 0, 1), kInvalidArg);
}

TEST(CryptoApiTest, TaskPasswordFieldIsEncipheredWholeAndRestored) {
  std::array<std::uint8_t, 256> field{};
  const std::string pw = "hunter2-long-password";
  std::copy(pw.begin(), pw.end(), field.begin());
  auto original = field;
  CryptoAPI::ProtectTaskPassword(field);
  EXPECT_NE(field, original);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field.data()), pw.size()).find("hunter2"),
            std::string::npos);
  // The key is the MD5 of the reversed task-password text.
  auto stream = KeyStream(PasswordKey(CryptoKeyTexts::KeyOf(CryptoKeyTexts::BuiltIn().taskPassword)),
                          256);
  // Every byte, including the zero padding after the password, is XORed with the stream, so the
  // field is enciphered whole.
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(field[i], original[i] ^ stream[i]) << i;
  CryptoAPI::UnprotectTaskPassword(field);
  EXPECT_EQ(field, original);

  // 256 non-zero bytes, no terminator, through the char form.
  std::array<char, 256> full;
  full.fill('x');
  auto fullCopy = full;
  CryptoAPI::ProtectTaskPassword(full);
  CryptoAPI::UnprotectTaskPassword(full);
  EXPECT_EQ(full, fullCopy);
}

TEST_F(CryptoApiFileTest, KeyTextsComeFromTheSettingsWithTheBuiltInDefault) {
  SettingsStore user(dir_ / "user.ini"), machine(dir_ / "machine.ini", false);
  CryptoKeyTexts builtIn = CryptoKeyTexts::BuiltIn();
  CryptoKeyTexts t = CryptoKeyTexts::FromSettings(user, machine);
  EXPECT_EQ(t.verifier, builtIn.verifier);
  EXPECT_EQ(t.taskPassword, builtIn.taskPassword);

  ASSERT_EQ(machine.SetText(settings::kProductKey, settings::kFileVerifierKeyText, "machine-v"),
            kOk);
  ASSERT_EQ(machine.SetText(settings::kProductKey, settings::kTaskPasswordKeyText, "machine-t"),
            kOk);
  ASSERT_EQ(user.SetText(settings::kProductKey, settings::kTaskPasswordKeyText, "user-t"), kOk);
  t = CryptoKeyTexts::FromSettings(user, machine);
  // Only the machine store has a verifier text, so that one is used. The user store's task text
  // wins over the machine's.
  EXPECT_EQ(t.verifier, "machine-v");
  EXPECT_EQ(t.taskPassword, "user-t");

  // Another text gives another field cipher; the built-in one comes back.
  std::array<std::uint8_t, 256> a{}, b{};
  CryptoAPI::ProtectTaskPassword(a);
  // SetCurrent changes the texts used by the static Protect call. The built-in texts are restored
  // right after so later tests see the default cipher.
  CryptoKeyTexts::SetCurrent(t);
  CryptoAPI::ProtectTaskPassword(b);
  CryptoKeyTexts::SetCurrent(builtIn);
  // The same zero input under two keys gives different output.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zeph
