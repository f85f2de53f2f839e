/*
 * Implements ZephEmulatorTest on top of the inherited emulator fixture. Profile makes each user's
 * profile folder on first use, caches it in profiles_ and signs the user in there with zeph login.
 * Words puts the global options that point zeph at that profile and at the emulator's addresses in
 * front of the arguments, and As and StartAs run or start zeph with them. TearDown deletes every
 * cached profile before the base fixture's own teardown.
 */
#include "zeph_emulator_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zeph::cli::test {

namespace fs = std::filesystem;

void ZephEmulatorTest::SetUp() {
  EmulatorTest::SetUp();
  profile_ = Profile("alice");
}

void ZephEmulatorTest::TearDown() {
  for (const auto& [user, profile] : profiles_) fs::remove_all(profile);
  profiles_.clear();
  EmulatorTest::TearDown();
}

const fs::path& ZephEmulatorTest::Profile(const std::string& user) {
  auto it = profiles_.find(user);
  if (it != profiles_.end()) return it->second;
  char tmpl[] = "/tmp/zeph-cli-XXXXXX";
  if (!mkdtemp(tmpl)) ADD_FAILURE() << "cannot make a profile folder";
  // The folder is stored in the map before signing in, because As goes through Words, which would
  // call Profile again for a user not yet in profiles_ and so recurse without end.
  const fs::path& profile = profiles_[user] = tmpl;
  auto login = As(user, {"login", user, "--domain", "demo", "--password-stdin"},
                  emu->passwords.at(user) + "\n");
  EXPECT_EQ(login.exitCode, 0) << login.err;
  return profile;
}

std::vector<std::string> ZephEmulatorTest::Words(const std::string& user,
                                                 std::vector<std::string> args) {
  // The path is copied; for a user not seen before, Profile first makes the folder and signs the
  // user in.
  const fs::path profile = profiles_.count(user) ? profiles_.at(user) : Profile(user);
  std::vector<std::string> words{"--profile", profile.string(), "--server", emu->lines.at("api_base"),
                                 "--file-server", emu->lines.at("file_base"), "--ca-file",
                                 emu->lines.at("ca_file")};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

CommandResult ZephEmulatorTest::As(const std::string& user, std::vector<std::string> args,
                                   const std::optional<std::string>& input) {
  return RunZeph(Words(user, std::move(args)), input);
}

pid_t ZephEmulatorTest::StartAs(const std::string& user, std::vector<std::string> args) {
  return StartZeph(Words(user, std::move(args)));
}

void ZephEmulatorTest::UploadToRoot(const std::string& name, const std::string& data) {
  // Signs in over HTTP only to read dirid, the id of alice's root folder, which the base fixture's
  // upload helper takes as the target.
  auto answer = http->request("POST", api("/2nddomain/loginnorandom"),
                              "loginname=alice&password=" + emu->passwords.at("alice") + "&domain=demo",
                              {"Content-Type: application/x-www-form-urlencoded"});
  upload(login("alice"), emulator::test::json_field(answer.body, "dirid"), name, data);
}

}  // namespace zeph::cli::test
