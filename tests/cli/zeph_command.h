// Runs the zeph program built next to the tests and captures what it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zeph::cli::test {

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs zeph with `args` (no shell involved) and waits for it. Standard input
// is empty (/dev/null), or holds `stdinText` when one is given.
CommandResult RunZeph(const std::vector<std::string>& args,
                      const std::optional<std::string>& stdinText = std::nullopt);

}  // namespace zeph::cli::test
