// Runs the zeph400 program built next to the tests as a child process, for end-to-end
// tests of its start-up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zeph::shell::test {

// Polls `condition` until it holds or `timeout` passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

class Zeph400Process {
 public:
  Zeph400Process() = default;
  // Kills (SIGKILL) and reaps a child that is still running.
  ~Zeph400Process();
  Zeph400Process(const Zeph400Process&) = delete;
  Zeph400Process& operator=(const Zeph400Process&) = delete;

  // Starts zeph400 with `args` (no shell), standard input from /dev/null, in the test's
  // environment plus QT_QPA_PLATFORM=offscreen, ZEPH400_AUTOCLOSE_DIALOGS=1 and `env`
  // ("NAME=VALUE" each, replacing a variable of the same name).
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // The exit code (128 + signal when killed), or nullopt when still running at the deadline.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
};

}  // namespace zeph::shell::test
