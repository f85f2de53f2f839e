/*
 * Runs the zeph binary as a child process through posix_spawn, with no shell involved, and reports
 * how it ended. RunZeph sends the child's standard output and error into fresh temporary files and
 * gives it standard input from a temporary file or /dev/null. It then waits for the child, reads
 * both output files back and deletes every temporary file. StartZeph launches the binary with all
 * three standard streams on /dev/null and returns at once; WaitZeph polls that process against a
 * deadline and kills it if it runs too long. RunZeph and WaitZeph turn a wait status into one
 * number the same way.
 */
#include "zeph_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace zeph::cli::test {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

CommandResult RunZeph(const std::vector<std::string>& args,
                      const std::optional<std::string>& stdinText) {
  char outPath[] = "/tmp/zeph-out-XXXXXX";
  char errPath[] = "/tmp/zeph-err-XXXXXX";
  char inPath[] = "/tmp/zeph-in-XXXXXX";
  int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  int inFd = -1;
  if (stdinText) {
    inFd = mkstemp(inPath);
    // The text is written through a separate stream on the path, and the child later opens the
    // path afresh as descriptor 0, so it reads from the start whatever the offset of inFd is.
    std::ofstream(inPath, std::ios::binary) << *stdinText;
  }
  std::vector<std::string> words{ZEPH_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by `words`, which stay alive past the posix_spawn call.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (inFd >= 0) posix_spawn_file_actions_addopen(&actions, 0, inPath, O_RDONLY, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  CommandResult result;
  pid_t pid;
  if (posix_spawn(&pid, ZEPH_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal maps above 128, e.g. SIGKILL (9) gives 137; when posix_spawn
    // fails, exitCode keeps its default of -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after waitpid has returned, so they hold everything the child wrote.
  close(outFd);
  close(errFd);
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  unlink(outPath);
  unlink(errPath);
  if (inFd >= 0) {
    close(inFd);
    unlink(inPath);
  }
  return result;
}

pid_t StartZeph(const std::vector<std::string>& args) {
  std::vector<std::string> words{ZEPH_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // -1 tells the caller that nothing was started.
  if (posix_spawn(&pid, ZEPH_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitZeph(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; the loop stops on the child's pid,
  // on an error (-1) or at the deadline, checking every 20 ms, so a 100 ms limit allows about five
  // checks.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A timeout and a wait error both land here; the blocking waitpid after SIGKILL reaps the killed
  // child.
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zeph::cli::test
