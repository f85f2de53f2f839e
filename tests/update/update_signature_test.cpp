// Verification of detached signatures, the trusted key, and atomic installs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/settings_store.h"
#include "update/auto_updater.h"
#include "update/update_signature.h"
#include "update/update_test_keys.h"

namespace zeph {
namespace {

using test::TempDir;
using test::TestSigningKey;

// data is built with an explicit length of 20, so it keeps its embedded NUL bytes, and
// verification must cover every byte rather than a C string.
TEST(UpdateSignatureTest, OnlyTheExactBytesUnderTheTrustedKeyVerify) {
  const TestSigningKey trusted, other;
  const std::string data("program bytes\x00\x01\x02 end", 20);
  const std::string good = trusted.Sign(data);
  std::string tampered = data;
  tampered[5] ^= 0x01;
  std::string badSig = good;
  // A flipped bit inside the signature, rather than in the data, must fail the same way.
  badSig[10] ^= 0x40;

  struct Case {
    const char* name;
    std::string data, signature, key;
    Status expected;
  } cases[] = {
      {"good", data, good, trusted.publicPem(), kOk},
      {"tampered byte", tampered, good, trusted.publicPem(), kSignatureInvalid},
      {"altered signature", data, badSig, trusted.publicPem(), kSignatureInvalid},
      {"wrong key", data, other.Sign(data), trusted.publicPem(), kSignatureInvalid},
      {"missing signature", data, "", trusted.publicPem(), kSignatureMissing},
      {"short signature", data, good.substr(0, 63), trusted.publicPem(), kSignatureInvalid},
      {"key not PEM", data, good, "not a key", kTrustedKeyInvalid},
      {"empty data signed", "", trusted.Sign(""), trusted.publicPem(), kOk},
  };
  // An empty signature counts as missing, but 63 bytes, one short of an Ed25519 signature, counts
  // as invalid. A key that is not PEM gives its own status even with a good signature, and a
  // signature over empty data verifies.
  for (const Case& c : cases)
    EXPECT_EQ(VerifyUpdateSignature(c.data, c.signature, c.key), c.expected) << c.name;
}

TEST(UpdateSignatureTest, TrustedKeyIsTheSettingElseTheBuiltInKey) {
  TempDir dir;
  SettingsStore user(dir.path() / "settings.ini");
  // With no UpdatePublicKey setting in the file, the built-in key is used.
  EXPECT_EQ(TrustedUpdatePublicKey(user), BuiltInUpdatePublicKey());
  // The built-in key is a usable Ed25519 key: a signature of another key fails as a bad
  // signature, not as an unusable key.
  const TestSigningKey other;
  EXPECT_EQ(VerifyUpdateSignature("x", other.Sign("x"), BuiltInUpdatePublicKey()), kSignatureInvalid);

  ASSERT_EQ(user.SetText("SOFTWARE\\VelmorDataSMB", "UpdatePublicKey", other.publicPem()), kOk);
  // A second store reading the same file shows that the setting was written to the file, not only
  // kept in memory.
  SettingsStore reread(dir.path() / "settings.ini");
  EXPECT_EQ(TrustedUpdatePublicKey(reread), other.publicPem());
  // A value of only blanks and a newline counts as unset and falls back to the built-in key.
  ASSERT_EQ(user.SetText("SOFTWARE\\VelmorDataSMB", "UpdatePublicKey", "  \n"), kOk);
  EXPECT_EQ(TrustedUpdatePublicKey(user), BuiltInUpdatePublicKey());
}

TEST(WriteFileAtomicallyTest, ReplacesWholeFileOrLeavesTheOldOne) {
  TempDir dir;
  const auto target = dir.path() / "prog";
  test::WriteFile(target, "old");
  // The mode argument becomes the file's permission bits, checked below through stat.
  ASSERT_EQ(WriteFileAtomically(target, "new contents", 0700), kOk);
  EXPECT_EQ(test::ReadFile(target), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A destination whose folder is missing fails and leaves no temporary file anywhere.
  EXPECT_LT(WriteFileAtomically(dir.path() / "missing" / "prog", "x", 0644), 0);
  // Only "prog" may remain in the folder: the failed write leaves no temporary file beside its
  // target.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace zeph
