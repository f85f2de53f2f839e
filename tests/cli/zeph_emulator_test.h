// ZephEmulatorTest: a fresh emulator per test and `zeph` runs against it, each
// user with a profile of its own that is signed in on first use.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator_fixture.h"
#include "zeph_command.h"

namespace zeph::cli::test {

class ZephEmulatorTest : public emulator::test::EmulatorTest {
 protected:
  // Starts the emulator and signs alice in (her profile is `profile_`).
  void SetUp() override;
  // Stops the emulator and removes every profile.
  void TearDown() override;

  // Runs zeph as `user` (a demo account): --profile, --server, --file-server
  // and --ca-file come first, then `args`.
  CommandResult As(const std::string& user, std::vector<std::string> args,
                   const std::optional<std::string>& input = std::nullopt);
  // Starts zeph as `user` in the background (see StartZeph); its pid, or -1.
  pid_t StartAs(const std::string& user, std::vector<std::string> args);
  CommandResult Zeph(std::vector<std::string> args,
                     const std::optional<std::string>& input = std::nullopt) {
    return As("alice", std::move(args), input);
  }
  // The user's profile folder, made and signed in on first use.
  const std::filesystem::path& Profile(const std::string& user);
  // Puts a file into alice's My Disk root through the service's own endpoints.
  void UploadToRoot(const std::string& name, const std::string& data);

  std::filesystem::path profile_;  // alice's

 private:
  // The global options that point zeph at the user's profile and the emulator, then `args`.
  std::vector<std::string> Words(const std::string& user, std::vector<std::string> args);

  std::map<std::string, std::filesystem::path> profiles_;
};

}  // namespace zeph::cli::test
