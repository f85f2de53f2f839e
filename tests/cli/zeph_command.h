// Runs the zeph program built next to the tests and captures what it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// Starts zeph with `args` in the background (standard input empty, output
// discarded) and returns its process id, or -1.
pid_t StartZeph(const std::vector<std::string>& args);

// Waits at most `limit` for a process started by StartZeph to end; returns its
// exit code (128 + signal when a signal ended it), or -1 after killing it when
// it did not end in time.
int WaitZeph(pid_t pid, std::chrono::milliseconds limit);

}  // namespace zeph::cli::test
