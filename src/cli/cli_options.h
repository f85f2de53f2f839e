// Global options of the zeph command line (those that stand before the command).
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

// What the global options asked for. Texts are empty when not given.
struct CliOptions {
  std::string server;       // --server URL
  std::string fileServer;   // --file-server URL
  std::string caFile;       // --ca-file PATH
  std::string profile;      // --profile DIR
  std::string lang;         // --lang en|zh
  bool json = false;        // --json
  bool quiet = false;       // -q, --quiet
  bool version = false;     // --version
  bool help = false;        // --help (before any command)

  std::string command;             // first word that is not a global option
  std::vector<std::string> args;   // everything after the command
};

// Parses argv[1..]. Global options stop at the first word that is not one.
// Returns false and sets `error` to a one-line usage message on bad input
// (unknown option, missing value, --lang other than en or zh).
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& out, std::string& error);

}  // namespace zeph::cli
