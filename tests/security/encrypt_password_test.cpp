/*
 * Tests the rules for a new encryption password and the order in which EncryptPasswordChooser
 * picks one. CheckNewEncryptPassword returns 0 or a text id. The cases show that the minimum of 6
 * is counted in characters but the maximum of 256 in bytes. The chooser takes a source of a stored
 * default and a prompt, and the test drives both through captured variables while counting
 * prompts.
 */
#include "security/encrypt_password.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph {
namespace {

TEST(EncryptPasswordTest, NewPasswordRules) {
  const std::string cjk = "密";  // 3 UTF-8 bytes, one character
  struct Case {
    std::string password, repeated;
    unsigned id;
  } cases[] = {
      {"", "", kPasswordTooShortText},
      {"12345", "12345", kPasswordTooShortText},
      {"123456", "123456", 0},
      {"123456", "123457", kPasswordsDifferText},
      {std::string(256, 'a'), std::string(256, 'a'), 0},
      {std::string(257, 'a'), std::string(257, 'a'), kPasswordTooLongText},
      {cjk + cjk + cjk + cjk + cjk + cjk, cjk + cjk + cjk + cjk + cjk + cjk, 0},
      {cjk + cjk + cjk + cjk + cjk, cjk + cjk + cjk + cjk + cjk, kPasswordTooShortText},
      // 100 characters but 300 bytes: the task record could not hold it.
      {[&] { std::string s; for (int i = 0; i < 100; ++i) s += cjk; return s; }(), "",
       kPasswordTooLongText},
  };
  for (const auto& c : cases) {
    // The byte size is printed to tell failing cases apart.
    EXPECT_EQ(CheckNewEncryptPassword(c.password, c.repeated), c.id) << c.password.size();
  }
}

TEST(EncryptPasswordTest, ChooserPrefersTheStoredDefaultThenTheKeptOneAndRemembersACancel) {
  std::optional<std::string> stored;
  int asked = 0;
  EncryptPasswordChooser::Answer next;
  EncryptPasswordChooser chooser([&] { return stored; },
                                 [&] {
                                   ++asked;
                                   return next;
                                 });

  // The third field false means the answer is not kept, so the next Choose prompts again.
  next = {true, "typed-once", false};
  EXPECT_EQ(chooser.Choose(), "typed-once");
  EXPECT_EQ(chooser.Choose(), "typed-once");  // not kept: asked again
  EXPECT_EQ(asked, 2);

  next = {true, "kept-for-run", true};
  EXPECT_EQ(chooser.Choose(), "kept-for-run");
  next = {false, "", false};
  // While a kept password exists the prompt is not called, so the cancel answer set here is never
  // seen.
  EXPECT_EQ(chooser.Choose(), "kept-for-run");
  EXPECT_EQ(asked, 3);

  stored = "stored-default";
  // A stored default wins over the kept password, again without a prompt.
  EXPECT_EQ(chooser.Choose(), "stored-default");
  EXPECT_EQ(asked, 3);

  stored.reset();
  chooser.Reset();
  // After Reset with no stored default, the prompt runs and its answer is a cancel.
  EXPECT_EQ(chooser.Choose(), std::nullopt);  // cancelled
  EXPECT_EQ(chooser.Choose(), std::nullopt);  // not asked again
  // The prompt ran only once for both calls, so a cancel is remembered until the next Reset.
  EXPECT_EQ(asked, 4);
  chooser.Reset();
  next = {true, "after-reset", false};
  EXPECT_EQ(chooser.Choose(), "after-reset");
}

}  // namespace
}  // namespace zeph
