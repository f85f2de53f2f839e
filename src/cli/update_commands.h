// zeph update check, zeph update install, zeph network-check.
//
//   zeph update check     the installed and the available version of this
//                         program (exit 0 whether or not an update exists)
//   zeph update install   downloads the new program, verifies its signature
//                         against the trusted key (setting "UpdatePublicKey",
//                         else the built-in key) and runs the downloaded copy
//                         as "zeph update PATH", which puts itself in place of
//                         this program (PATH) and reports the result; exit 0
//                         when up to date or replaced
//   zeph update PATH      (the copy's side) replaces the program at PATH,
//                         an absolute path, with this program file
//   zeph network-check [--no-update]
//                         brings the diagnosis library up to date (unless
//                         --no-update), loads it only when its signature
//                         verifies, runs the check and prints its outcome;
//                         without a usable library says so and exits 1;
//                         Ctrl-C cancels the check (exit 130)
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// Each returns the process exit code; messages go to standard error.
int RunUpdateCommand(CliApp& app, const std::vector<std::string>& args);
int RunNetworkCheckCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
