/*
 * Parses the client's command line into ShellOptions. Leading options are read first; the
 * remaining words are joined into the start line, which is then checked for the update mode.
 */
#include "shell/shell_options.h"

#include <string_view>

namespace zeph::shell {

bool ParseShellOptions(int argc, const char* const* argv, ShellOptions& out, std::string& error) {
  int i = 1;
  // Options are read only up to the first other word; everything from there on, options included,
  // goes into startLine.
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--profile") {
      // Both a missing argument and an empty one, such as --profile "", are rejected.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        error = "--profile needs a folder";
        return false;
      }
      out.profile = argv[++i];
    } else if (word == "--version") {
      out.version = true;
    } else if (word == "--help") {
      out.help = true;
    } else {
      break;
    }
  }
  for (int first = i; i < argc; ++i) {
    if (i > first) out.startLine.push_back(' ');
    out.startLine.append(argv[i]);
  }
  // For example, "zeph400 --profile /tmp/p update /opt/z" gives profile /tmp/p and startLine
  // "update /opt/z", while "updates" is not the update mode.
  out.updateMode = out.startLine == "update" || out.startLine.rfind("update ", 0) == 0;
  // A length of 7 or less can only be "update", or "update " followed by an empty word, so no path
  // was given.
  if (out.updateMode && out.startLine.size() <= 7) {
    error = "update needs the path of the installed program";
    return false;
  }
  return true;
}

const char* ShellUsage() {
  return "Usage: zeph400 [--profile DIR] [reset]\n"
         "       zeph400 [--profile DIR] update PATH\n"
         "\n"
         "  --profile DIR   keep settings, data, logs and the instance socket under DIR\n"
         "  --version       print the program version\n"
         "  --help          show this help\n"
         "  reset           start the main window with its reset flag\n"
         "  update PATH     copy this program over PATH, record the result, start PATH\n"
         "\n"
         "A second start while the client runs brings the running window forward.\n";
}

}  // namespace zeph::shell
