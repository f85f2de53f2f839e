// The command line of zeph400: a few options of our own, then the start command line.
//
//   zeph400 [--profile DIR] [--version] [--help] [START COMMAND LINE...]
//
// Options stop at the first word that is not one of ours; everything after it is the start
// command line ("update PATH", or any words where "reset" sets the main window's reset
// flag), joined with single spaces. Qt's own options (e.g. "-platform offscreen") are left
// in the start command line; QApplication takes them from the original argv.
#pragma once

#include <string>

namespace zeph::shell {

struct ShellOptions {
  std::string profile;      // --profile DIR: every folder under DIR (tests, development)
  bool version = false;     // --version
  bool help = false;        // --help
  bool updateMode = false;  // the first start word is exactly "update"
  std::string startLine;    // the start words joined with single spaces
};

// Parses argv[1..]. Returns false and sets `error` to a one-line message on bad input
// (--profile without a folder, "update" without a path).
bool ParseShellOptions(int argc, const char* const* argv, ShellOptions& out, std::string& error);

// The usage text printed by --help.
const char* ShellUsage();

}  // namespace zeph::shell
