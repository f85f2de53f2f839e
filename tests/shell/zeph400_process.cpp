/*
 * Runs the zeph400 binary as a child process for start-up tests, with small polling and file
 * helpers. Start builds argv and a merged environment, spawns the child with standard input from
 * /dev/null and keeps its pid. WaitExit polls waitpid until the child ends, then clears the pid.
 * Signal and the destructor act only while a pid is held; pid_ is -1 when there is none.
 */
#include "zeph400_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zeph::shell::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is tried before the deadline is checked, so it gets at least one try even with
    // a zero timeout.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  // Creates missing parent folders first, so a file can be written into a folder that does not
  // exist yet.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Zeph400Process::~Zeph400Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Zeph400Process::Start(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  std::vector<std::string> words{ZEPH400_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings in words, so words must outlive the posix_spawn call.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> vars = {"QT_QPA_PLATFORM=offscreen", "ZEPH400_AUTOCLOSE_DIALOGS=1"};
  vars.insert(vars.end(), env.begin(), env.end());
  auto name_of = [](const std::string& v) { return v.substr(0, v.find('=')); };
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    bool replaced = false;
    // An inherited variable is dropped when any override has the same name; for example, an
    // inherited QT_QPA_PLATFORM=xcb is dropped and offscreen is appended below.
    for (const auto& v : vars) replaced = replaced || name_of(v) == name_of(var);
    if (!replaced) merged.push_back(var);
  }
  merged.insert(merged.end(), vars.begin(), vars.end());
  std::vector<char*> envp;
  for (auto& v : merged) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, ZEPH400_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Reset so WaitExit, Signal and the destructor see no child after a failed spawn.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

std::optional<int> Zeph400Process::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; only a return equal to pid_ means it was
  // reaped.
  const bool exited = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (!exited) return std::nullopt;
  // Cleared after reaping so the destructor cannot kill a pid the system has reused.
  pid_ = -1;
  // A child killed by SIGKILL (9) yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Zeph400Process::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

}  // namespace zeph::shell::test
