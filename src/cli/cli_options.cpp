/*
 * Parses the global options that stand before the command word. Flags set booleans. The options
 * listed in kValueOptions take their value either from the next word or from the text after '='.
 * Parsing stops at the first word that is not such an option. That word becomes the command, and
 * the words after it become its arguments.
 */
#include "cli/cli_options.h"

#include <cstring>

namespace zeph::cli {
namespace {

// Options that take a value, with the field they fill.
struct ValueOption {
  const char* name;
  std::string CliOptions::*field;
};

// Each entry is a pointer to a member, so one loop fills whichever field matches.
constexpr ValueOption kValueOptions[] = {
    {"--server", &CliOptions::server},   {"--file-server", &CliOptions::fileServer},
    {"--ca-file", &CliOptions::caFile},  {"--profile", &CliOptions::profile},
    {"--lang", &CliOptions::lang},
};

}  // namespace

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& out, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone '-' or any word not starting with '-' ends the options; 'zeph -q backup list' stops
    // at 'backup'.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--json") { out.json = true; continue; }
    if (arg == "-q" || arg == "--quiet") { out.quiet = true; continue; }
    if (arg == "--version") { out.version = true; continue; }
    if (arg == "--help" || arg == "-h") { out.help = true; continue; }

    bool matched = false;
    for (const auto& opt : kValueOptions) {
      const std::size_t n = std::strlen(opt.name);
      if (arg == opt.name) {
        if (i + 1 >= argc) {
          error = std::string("option ") + opt.name + " needs a value";
          return false;
        }
        // The next word is consumed, so '--lang zh list' sets lang to zh and the loop resumes at
        // 'list'.
        out.*opt.field = argv[++i];
        matched = true;
      } else if (arg.compare(0, n, opt.name) == 0 && arg.size() > n && arg[n] == '=') {
        out.*opt.field = arg.substr(n + 1);
        matched = true;
      }
      if (matched) break;
    }
    if (!matched) {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  // The language is checked only after every option is read, so '--lang=fr' fails even when it
  // comes last.
  if (!out.lang.empty() && out.lang != "en" && out.lang != "zh") {
    error = "--lang must be en or zh";
    return false;
  }
  if (i < argc) {
    out.command = argv[i++];
    for (; i < argc; ++i) out.args.emplace_back(argv[i]);
  }
  return true;
}

}  // namespace zeph::cli
