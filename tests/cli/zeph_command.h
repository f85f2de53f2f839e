// Runs the zeph program built next to the tests and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli::test {

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs zeph with `args` (no shell involved) and waits for it.
CommandResult RunZeph(const std::vector<std::string>& args);

}  // namespace zeph::cli::test
